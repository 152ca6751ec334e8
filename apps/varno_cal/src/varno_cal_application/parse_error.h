#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// A script line that does not parse; what() shows the line, not the file,
// with its control bytes escaped as \xNN.
class ParseError : public std::runtime_error {
public:
    ParseError(const std::string& line, std::uint32_t lineNumber);

    const std::string& line() const { return m_line; }
    std::uint32_t lineNumber() const { return m_lineNumber; }

private:
    std::string m_line;
    std::uint32_t m_lineNumber;
};
