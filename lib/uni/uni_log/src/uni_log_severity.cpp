/*
 * Converts severity levels to and from text through one table of names, where a level's number is
 * its index. Stream input uses the same lookup as the string conversion, so both accept the same
 * spellings.
 */
#include "uni_log_severity.h"

#include <array>
#include <istream>
#include <locale>
#include <ostream>

namespace {

// The order must follow the enum values 0 to 7, and the names stay upper case because the lookup
// upper-cases the input alone.
constexpr std::array<const char*, 8> kLevelNames = {"SCOPE",  "DEBUG",   "TRACE", "INFO",
                                                    "ASSERT", "WARNING", "ERROR", "FATAL"};

} // namespace

std::ostream& operator<<(std::ostream& os, UniLogSeverityLevel::T level)
{
    const auto value = static_cast<std::int32_t>(level);
    if (value >= 0 && value < static_cast<std::int32_t>(kLevelNames.size()))
        os << kLevelNames[value];
    else
        os << value;
    return os;
}

std::istream& operator>>(std::istream& is, UniLogSeverityLevel::T& level)
{
    std::string word;
    // When no word can be read, the level keeps its value.
    if (is >> word)
        level = toUniLogSeverityLevel(word);
    return is;
}

UniLogSeverityLevel::T toUniLogSeverityLevel(const std::string& text)
{
    const std::locale loc;
    for (std::size_t i = 0; i < kLevelNames.size(); ++i) {
        const std::string name = kLevelNames[i];
        if (name.size() != text.size())
            continue;
        bool same = true;
        for (std::size_t k = 0; k < text.size() && same; ++k)
            same = std::toupper(text[k], loc) == name[k];
        if (same)
            return static_cast<UniLogSeverityLevel::T>(i);
    }
    return UniLogSeverityLevel::DEBUG;
}
