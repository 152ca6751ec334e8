#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace uni {

// A file that is missing or cannot be read or written. The complete message
// is built at construction, so what() never allocates.
class FileAccessException : public std::runtime_error {
public:
    enum ErrorType : std::int32_t {
        INVALID_PATH = 0,
        FILE_NOT_FOUND = 1,
        FILE_NOT_ACCESSIBLE = 2,
        INSUFFICIENT_PERMISSIONS = 3,
        READ_ERROR = 4,
        WRITE_ERROR = 5,
    };

    FileAccessException(ErrorType error, const std::string& fileName);
    FileAccessException(ErrorType error, const std::string& fileName, const std::string& details);

    ErrorType getError() const { return m_error; }
    const std::string& getFilename() const { return m_fileName; }
    const std::string& getDetails() const { return m_details; }
    std::string getErrorString() const;

    // Values outside the enumeration, negative ones included, give
    // "Unspecified file error".
    static std::string toString(ErrorType error);
    static std::string toString(ErrorType error, const std::string& file,
                                const std::string& details);

private:
    ErrorType m_error;
    std::string m_fileName;
    std::string m_details;
};

} // namespace uni
