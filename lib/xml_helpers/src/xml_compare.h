#pragma once

#include <boost/function.hpp>
#include <pugixml.hpp>

#include <string>

namespace xpugi {
namespace experimental {

// Compares names, values, attributes (in any order) and children (in order,
// recursively) of two nodes; node kinds are not compared as such. Each
// difference is handed to `report` as a text; with `stopAtFirst` the first
// one ends the comparison. True when nothing differs.
bool compareXMLNodes(const pugi::xml_node& lhs, const pugi::xml_node& rhs,
                     boost::function<void(const std::string&)> report, bool stopAtFirst);

} // namespace experimental
} // namespace xpugi
