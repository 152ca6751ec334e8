#include "parse_error.h"

ParseError::ParseError(const std::string& line, std::uint32_t lineNumber)
    : std::runtime_error("Error in file " + line + ":" + std::to_string(lineNumber)), m_line(line),
      m_lineNumber(lineNumber)
{
}
