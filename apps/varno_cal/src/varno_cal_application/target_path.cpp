#include "target_path.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace {

std::vector<std::string> splitTarget(const std::string& target)
{
    std::vector<std::string> parts;
    boost::algorithm::split(parts, target, boost::algorithm::is_any_of("/"),
                            boost::algorithm::token_compress_on);
    return parts;
}

} // namespace

std::string getChannelNameFromTarget(const std::string& target)
{
    const auto parts = splitTarget(target);
    return parts.size() > 1 ? parts[1] : std::string();
}

std::optional<int> getBoardIdFromTarget(const std::string& target)
{
    std::string first = splitTarget(target).front();
    for (char& c : first) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const auto start = first.find_first_not_of("BOARDI");
    if (start == std::string::npos) {
        return 0;
    }
    const std::string rest = first.substr(start);
    // strtol alone would also take leading blanks and stop at a stray
    // character; the whole rest must be the number.
    const char c = rest.front();
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-')) {
        return 0;
    }
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(rest.c_str(), &end, 10);
    if (end == rest.c_str() || *end != '\0') {
        return 0;
    }
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}
