/*
 * Builds the message of a parse failure from whichever parts are known. The shorter constructors
 * fill the gaps with an empty file name or -1 and delegate to the longest one, which stores the
 * parts beside the text.
 */
#include "uni_parsing_exception.h"

namespace uni {

ParsingException::ParsingException(const std::string& details)
    : ParsingException(std::string(), details, -1, -1)
{
}

ParsingException::ParsingException(const std::string& details, int line, int column)
    : ParsingException(std::string(), details, line, column)
{
}

ParsingException::ParsingException(const std::string& fileName, const std::string& details,
                                   int line, int column)
    : std::runtime_error(toString(fileName, details, line, column)), m_fileName(fileName),
      m_line(line), m_column(column), m_details(details)
{
}

std::string ParsingException::toString(const std::string& file, const std::string& details,
                                       int line, int column)
{
    std::string text = "Parsing error";
    if (!file.empty())
        text += " in " + file;
    if (line != -1 || column != -1) {
        text += " at";
        if (line != -1)
            text += " line " + std::to_string(line);
        if (column != -1)
            text += " column " + std::to_string(column);
    }
    if (!details.empty())
        text += ": " + details;
    return text;
}

} // namespace uni
