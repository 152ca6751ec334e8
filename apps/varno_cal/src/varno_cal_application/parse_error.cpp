#include "parse_error.h"

namespace {

// Control bytes as \xNN, so that the message shows a NUL, an escape
// sequence or a CR of the line, and the line number after them, in the log
// file and in the window alike.
std::string shown(const std::string& line)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(line.size());
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            text += "\\x";
            text += digits[byte >> 4];
            text += digits[byte & 0x0F];
        } else {
            text += c;
        }
    }
    return text;
}

} // namespace

ParseError::ParseError(const std::string& line, std::uint32_t lineNumber)
    : std::runtime_error("Error in file " + shown(line) + ":" + std::to_string(lineNumber)),
      m_line(line), m_lineNumber(lineNumber)
{
}
