/*
 * Parses hardware-check XML and files the verdicts as texts under upper-cased keys, which lets
 * getResult ignore case. Entries pile up over several documents, a repeated key taking the newer
 * text, until clear empties the map.
 */
#include "check_results.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>

#include <pugixml.hpp>

CheckResults::CheckResults() = default;

void CheckResults::clear()
{
    results.clear();
}

bool CheckResults::processResults(const std::string& xml)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8))
        return false;

    bool passed = false;
    pugi::xml_node last;
    for (pugi::xml_node child : doc.document_element().children()) {
        last = child;
        if (child.type() != pugi::node_element)
            continue;
        const pugi::xml_attribute name = child.attribute("BrdName");
        const pugi::xml_attribute verdict = child.attribute("Passed");
        // Entries stored for earlier children stay in the map on this return.
        if (!name || !verdict)
            return false;
        // Each element child overwrites the verdict, so the last one decides; "NA" counts as
        // passed.
        passed = boost::iequals(verdict.value(), "True") || boost::iequals(verdict.value(), "NA");
        // The key is the attribute's own name, "BRDNAME", not its value, so a later board replaces
        // an earlier one.
        results[boost::to_upper_copy(std::string(name.name()))] = verdict.value();
    }

    // Only the checks of the last child are read; a non-element last child
    // has none.
    if (last.type() == pugi::node_element) {
        for (pugi::xml_node check : last.children("Check")) {
            results[boost::to_upper_copy(std::string(check.attribute("Target").value()))] =
                check.attribute("Passed").value();
        }
    }
    return passed;
}

std::string CheckResults::getResult(const std::string& name) const
{
    const auto entry = results.find(boost::to_upper_copy(name));
    return entry == results.end() ? "empty" : entry->second;
}
