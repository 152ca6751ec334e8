#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

struct UniLogSeverityLevel {
    enum T : std::int32_t {
        SCOPE = 0,
        DEBUG = 1,
        TRACE = 2,
        INFO = 3,
        ASSERT = 4,
        WARNING = 5,
        ERROR = 6,
        FATAL = 7,
    };
};

// Names of levels 0..7; any other value prints as its number (8 is the
// threshold of a switched-off channel, not a level).
std::ostream& operator<<(std::ostream& os, UniLogSeverityLevel::T level);

// Reads one word and converts it with toUniLogSeverityLevel.
std::istream& operator>>(std::istream& is, UniLogSeverityLevel::T& level);

// Whole-text, case-insensitive match of a level name; anything else is DEBUG.
UniLogSeverityLevel::T toUniLogSeverityLevel(const std::string& text);
