/*
 * Gives the calculators their common construction, which binds a channel name to a results store,
 * and reads the number out of such a name.
 */
#include "calculon.h"

#include "varno_utils.h"

#include <boost/lexical_cast.hpp>

#include <climits>
#include <string_view>
#include <typeinfo>

namespace varno_cal {

Calculon::Calculon(const std::string& channel, MeasResults& results)
    : channelName(channel), results(results)
{
}

Calculon::~Calculon() = default;

int getChannelID(const std::string& name)
{
    const auto first = name.find_first_of("0123456789");
    if (first == std::string::npos) {
        return -1;
    }
    // The whole rest from the first digit is parsed, so DI3 gives 3.
    const utils::DecimalValue number =
        utils::DecStr2Int(std::string_view(name).substr(first), 0, INT_MAX);
    if (number.status != utils::DecimalStatus::Read) {
        throw boost::bad_lexical_cast(typeid(std::string), typeid(int));
    }
    return static_cast<int>(number.value);
}

} // namespace varno_cal
