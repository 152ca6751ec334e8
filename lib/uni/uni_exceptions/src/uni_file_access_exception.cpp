/*
 * Composes the message of a file error and keeps the parts it was made from. Both constructors end
 * in the three-argument one, which passes the finished text to std::runtime_error;
 * getErrorString() later rebuilds just the general part from the stored code.
 */
#include "uni_file_access_exception.h"

namespace uni {

FileAccessException::FileAccessException(ErrorType error, const std::string& fileName)
    : FileAccessException(error, fileName, std::string())
{
}

FileAccessException::FileAccessException(ErrorType error, const std::string& fileName,
                                         const std::string& details)
    : std::runtime_error(toString(error, fileName, details)), m_error(error), m_fileName(fileName),
      m_details(details)
{
}

std::string FileAccessException::getErrorString() const
{
    return toString(m_error);
}

std::string FileAccessException::toString(ErrorType error)
{
    switch (error) {
    case INVALID_PATH:
        return "Invalid path";
    case FILE_NOT_FOUND:
        return "File not found";
    case FILE_NOT_ACCESSIBLE:
        return "File not accessible";
    case INSUFFICIENT_PERMISSIONS:
        return "Insufficient permissions";
    case READ_ERROR:
        return "Error reading from file";
    case WRITE_ERROR:
        return "Error writing to file";
    }
    // Reached by a value without a case, so a new enumerator needs its own text above.
    return "Unspecified file error";
}

std::string FileAccessException::toString(ErrorType error, const std::string& file,
                                          const std::string& details)
{
    std::string text = toString(error) + ": '" + file + "'";
    // FILE_NOT_FOUND with "a.txt" and "gone" gives "File not found: 'a.txt' (gone)"; empty details
    // leave out the brackets.
    if (!details.empty())
        text += " (" + details + ")";
    return text;
}

} // namespace uni
