/*
 * Declares an exception that carries the place and cause of a parse failure separately, next to
 * the composed message in what().
 */
#pragma once

#include <stdexcept>
#include <string>

namespace uni {

// A text that failed to parse; -1 stands for an unknown line or column.
class ParsingException : public std::runtime_error {
public:
    explicit ParsingException(const std::string& details);
    ParsingException(const std::string& details, int line, int column);
    ParsingException(const std::string& fileName, const std::string& details, int line, int column);

    const std::string& getFilename() const { return m_fileName; }
    int getLine() const { return m_line; }
    int getColumn() const { return m_column; }
    const std::string& getDetails() const { return m_details; }

    // Static because the constructor calls it for the base class, before the members exist.
    static std::string toString(const std::string& file, const std::string& details, int line,
                                int column);

private:
    // Empty when the exception was built without a file name.
    std::string m_fileName;
    int m_line;
    int m_column;
    std::string m_details;
};

} // namespace uni
