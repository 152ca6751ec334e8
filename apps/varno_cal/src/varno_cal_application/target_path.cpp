/*
 * Takes slash-separated targets apart: both lookups share one split, the channel being its second
 * part and the board number being read from its first.
 */
#include "target_path.h"

#include "varno_utils.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include <cctype>
#include <climits>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string> splitTarget(const std::string& target)
{
    std::vector<std::string> parts;
    // Adjacent slashes count as one, so "BoardID0//AI3" still has "AI3" second. An empty target
    // gives one empty part, so front() below has an element.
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
    // A set of letters, not a prefix: "BOARDID3" is read from "3", and so would "DI3" be.
    const auto start = first.find_first_not_of("BOARDI");
    if (start == std::string::npos) {
        return 0;
    }
    // These bounds let the cast to int below keep the value.
    const utils::DecimalValue board =
        utils::DecStr2Int(std::string_view(first).substr(start), INT_MIN, INT_MAX, {/*sign=*/true});
    switch (board.status) {
    case utils::DecimalStatus::Read:
        return static_cast<int>(board.value);
    case utils::DecimalStatus::OutOfRange:
        return std::nullopt;
    case utils::DecimalStatus::NotANumber:
        break;
    }
    return 0;
}
