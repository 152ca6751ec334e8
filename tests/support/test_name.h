#pragma once

#include <cctype>
#include <string>
#include <vector>

namespace varno_test {

// A parameterized case's text as a test name ctest -R can select: letters
// and digits stay, every run of other characters becomes one '_'.
inline std::string testName(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += c;
        else if (!out.empty() && out.back() != '_')
            out += '_';
    }
    while (!out.empty() && out.back() == '_')
        out.pop_back();
    return out.empty() ? "Empty" : out;
}

inline std::string testName(const std::vector<std::string>& parts)
{
    std::string joined;
    for (const std::string& part : parts)
        joined += part + ' ';
    return testName(joined);
}

} // namespace varno_test
