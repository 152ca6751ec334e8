/*
 * Compares two pugixml subtrees by recursion and passes each difference as text to an optional
 * callback. A local lambda records the difference and tells whether to stop, so each check either
 * returns at once or carries on collecting.
 */
#include "xml_compare.h"

#include <cstddef>
#include <iterator>

namespace xpugi {
namespace experimental {

namespace {

template <typename Iterator>
std::size_t countOf(pugi::xml_object_range<Iterator> range)
{
    return static_cast<std::size_t>(std::distance(range.begin(), range.end()));
}

} // namespace

bool compareXMLNodes(const pugi::xml_node& lhs, const pugi::xml_node& rhs,
                     boost::function<void(const std::string&)> report, bool stopAtFirst)
{
    // Equal handles mean the very same node, or two null ones, so there is nothing to descend
    // into.
    if (lhs == rhs)
        return true;

    bool same = true;
    // True when the comparison has to end now.
    auto differs = [&](const std::string& text) {
        if (report)
            report(text);
        same = false;
        return stopAtFirst;
    };
    const std::string lhsName = lhs.name();
    const std::string rhsName = rhs.name();

    // The lambda runs only after a real mismatch; when it gives false, the comparison goes on to
    // the next check.
    if (lhsName != rhsName && differs("Element names differ: " + lhsName + " != " + rhsName))
        return false;
    if (std::string(lhs.value()) != rhs.value() &&
        differs(std::string("Element values differ: ") + lhs.value() + " != " + rhs.value()))
        return false;

    if (countOf(lhs.attributes()) != countOf(rhs.attributes())) {
        if (differs("# attributes differs for element " + lhsName))
            return false;
    } else {
        // The counts are equal here, so with unique names a lookup from the left side alone
        // reveals any mismatch.
        for (const pugi::xml_attribute& attribute : lhs.attributes()) {
            const pugi::xml_attribute other = rhs.attribute(attribute.name());
            if (!other) {
                if (differs(std::string("Attributes differ: ") + attribute.name() +
                            " not found in element " + rhsName))
                    return false;
            } else if (std::string(attribute.value()) != other.value()) {
                if (differs(std::string("Values differ for attribute ") + attribute.name() + ": " +
                            attribute.value() + " != " + other.value()))
                    return false;
            }
        }
    }

    if (countOf(lhs.children()) != countOf(rhs.children()) &&
        differs("# children differs for element " + lhsName))
        return false;

    pugi::xml_node left = lhs.first_child();
    pugi::xml_node right = rhs.first_child();
    // Children pair up by position. With 3 against 2, the first two pairs are still compared and
    // the third child shows only in the count message.
    for (; left && right; left = left.next_sibling(), right = right.next_sibling()) {
        if (!compareXMLNodes(left, right, report, stopAtFirst)) {
            same = false;
            if (stopAtFirst)
                return false;
        }
    }
    return same;
}

} // namespace experimental
} // namespace xpugi
