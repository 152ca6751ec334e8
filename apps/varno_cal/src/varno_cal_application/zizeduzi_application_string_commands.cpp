/*
 * Carries out the station's commands whose parameters are texts. The two exec methods first offer
 * structure items to handleCommandSetStr or handleCommandGetStr, which serve measurement results,
 * hardware checks, EEPROM backups and filter settings; an item they leave unhandled goes to the
 * driver unchanged. XML parameters go straight to the driver. Setting a check and reading its
 * outcome are linked through the measurement's check results: a set clears them, reading
 * CalibrationHardwareCheck fills them, and GETHWCHECK then reads single entries.
 */
#include "zizeduzi_application.h"

#include "check_results.h"
#include "meas_results.h"
#include "varno_access.h"
#include "varno_cal_log.h"
#include "varno_utils.h"
#include "zizeduzi_application_parts.h"
#include "zizeduzi_measurement.h"

#include <boost/algorithm/string/predicate.hpp>
#include <pugixml.hpp>

#include <climits>
#include <cstdlib>
#include <optional>
#include <set>
#include <utility>

using application_parts::kXmlStepFailed;
using varno_cal::commands::CMD;

namespace {

// Reply to a result key while the measurement has no valid data.
constexpr std::int32_t kNoValidData = 515;

// Compared exactly: "avg" is no result key and goes to the driver.
const std::set<std::string> kResultKeys = {"ACT",   "MIN",  "MAX",      "AVG",        "AVG2",
                                           "ACRMS", "RMS",  "PHASE",    "DIFF_FIRST", "DIFF",
                                           "TRIG",  "FILT", "LASTFRAME"};

// Station item and the driver's document (also the backup file's prefix).
const std::pair<const char*, const char*> kBackupKinds[] = {
    {"BaseEEPromFile", "BaseEEprom"},
    {"ConEEPromFile", "ConEEProm"},
    {"BoardPropertiesFile", "BoardProperties"},
};

// Leading blanks and a trailing rest are allowed, no number reads as 0, and
// beyond the int range it saturates, so that a huge count is refused instead
// of wrapping to a small one.
int readInteger(const std::string& text)
{
    // Examples: "  12abc" gives 12, "abc" gives 0 and "99999999999" gives 2147483647. The limits
    // passed in keep the result within int, so the cast loses nothing.
    return static_cast<int>(utils::DecStr2Int(text, INT_MIN, INT_MAX,
                                              {/*sign=*/true, /*leadingBlanks=*/true,
                                               /*trailingRest=*/true})
                                .value);
}

} // namespace

std::int32_t ZizedUziApplication::execSetStrCommand(
    CMD cmd, const std::string& target, const std::string& item, const std::string& value)
{
    switch (cmd) {
    case CMD::SET_PARAM_STRUCT_STR: {
        bool handled = false;
        const std::int32_t result = handleCommandSetStr(target, item, value, handled);
        // The handler's result counts only when handled is set; its 0 for an unknown item is no
        // success, and the driver decides instead.
        return handled ? result : varnoAccess->setParamStruct_Str(target, item, value);
    }
    case CMD::SET_PARAM_XML_STR:
        return varnoAccess->setParamXML_Str(target, item, value);
    default:
        return -1;
    }
}

std::int32_t ZizedUziApplication::execGetStrCommand(CMD cmd, const std::string& target,
                                                    const std::string& item,
                                                    const std::string& value, std::string& answer)
{
    // One string serves as input and output: the handlers and the driver find the request's value
    // in it and overwrite it with the answer. Where nothing overwrites it, as for an unknown
    // command, the station gets its own value back.
    std::string text = value;
    std::int32_t result = -1;
    switch (cmd) {
    case CMD::GET_PARAM_STRUCT_STR: {
        bool handled = false;
        result = handleCommandGetStr(target, item, text, handled);
        if (!handled) {
            result = varnoAccess->getParamStruct_Str(target, item, text);
        }
        break;
    }
    case CMD::GET_PARAM_XML_STR:
        result = varnoAccess->getParamXML_Str(target, item, text);
        break;
    default:
        break;
    }
    answer = text;
    return result;
}

// On entry answer holds the value the station sent, which the backup items use as a path. When
// handled stays false the item is not known here, and the caller passes it to the driver.
std::int32_t ZizedUziApplication::handleCommandGetStr(
    const std::string& target, const std::string& item, std::string& answer, bool& handled)
{
    handled = false;
    const std::string channel = getChannelNameFromTarget(target);

    if (kResultKeys.count(item) != 0) {
        handled = true;
        MeasResults* results = measurement->getMeasurementResults();
        // Without valid data the answer is left as it came, so the status is the only sign that it
        // holds no result.
        if (!results->getDataValid()) {
            CAL_LOG_INFO("ERR_DAQ_NOT_STARTED");
            return kNoValidData;
        }
        answer =
            item == "FILT" ? results->getFilterValues(channel) : results->getResult(channel, item);
        return 0;
    }
    if (boost::algorithm::iequals(item, "CalibrationHardwareCheck")) {
        handled = true;
        // The station's item has another name at the driver, so the request cannot simply be
        // passed through.
        const int status = varnoAccess->getParamStruct_Str(target, "HardwareCheck", answer);
        if (status != 0) {
            return status;
        }
        // processResults takes the driver's document from answer, which is then replaced by the
        // plain verdict. Single results stay available to GETHWCHECK until the next set clears
        // them.
        answer = measurement->getCheckResults()->processResults(answer) ? "True" : "False";
        return 0;
    }
    if (boost::algorithm::iequals(item, "GETHWCHECK")) {
        handled = true;
        // A target that names no channel reads the entry "BrdName".
        answer = measurement->getCheckResults()->getResult(channel.empty() ? "BrdName" : channel);
        return 0;
    }
    for (const auto& [backupItem, kind] : kBackupKinds) {
        if (boost::algorithm::iequals(item, backupItem)) {
            handled = true;
            // answer still holds the station's value here: a path to write to, or empty for a
            // default name in the backup folder. It is not changed, so the station gets back what
            // it sent.
            return retrieveXMLFile(target, kind, answer);
        }
    }
    if (boost::algorithm::iequals(item, "OffsetCompensationMeasurement")) {
        handled = true;
        const int status =
            varnoAccess->getParamStruct_Str(target, "OffsetCompensationMeasurement", answer);
        if (status != 0) {
            return status;
        }
        pugi::xml_document document;
        // load_string parses a copy of the text, so answer may be overwritten below while the
        // nodes are still in use.
        if (!document.load_string(answer.c_str())) {
            answer.clear();
            return kXmlStepFailed;
        }
        // find_node searches the whole tree, so the element may lie at any depth; the first match
        // in document order counts.
        const pugi::xml_node offsets = document.find_node([](pugi::xml_node node) {
            return node.type() == pugi::node_element &&
                   boost::algorithm::iequals(node.name(), "OffsetCompensation");
        });
        const pugi::xml_node check = document.find_node([](pugi::xml_node node) {
            return node.type() == pugi::node_element &&
                   boost::algorithm::iequals(node.name(), "Check");
        });
        // Without a Check element or a Passed attribute pugixml yields an empty text, not an
        // error, so the item fails below with the answer "Passed = ".
        const std::string passed = check.attribute("Passed").value();
        // Both are needed: a passed check without an OffsetCompensation element still fails, with
        // the answer "Passed = True".
        if (offsets && boost::algorithm::iequals(passed, "True")) {
            answer = offsets.text().get();
            return 0;
        }
        answer = "Passed = " + passed;
        return kXmlStepFailed;
    }
    return 0;
}

// Returns the final status when handled is set. The board is looked up for each item, but only
// INTERNALTEST insists on one.
std::int32_t ZizedUziApplication::handleCommandSetStr(
    const std::string& target, const std::string& item, const std::string& value, bool& handled)
{
    handled = false;
    const std::optional<int> board = getBoardIdFromTarget(target);

    if (boost::algorithm::iequals(item, "INTERNALTEST")) {
        handled = true;
        if (!board) {
            CAL_LOG_INFO("INTERNALTEST refused: no board " << target);
            return KLPXI_ERR_INVALID_BOARD;
        }
        measurement->setBoardId(*board);
        // The callback lets a stop request reach the test while it runs.
        return measurement->doInternalTest(*board, value, [this] { return stopRequested(); });
    }
    if (boost::algorithm::iequals(item, "CalibrationHardwareCheck")) {
        // Cleared before the driver is asked, so that even after a failed set GETHWCHECK cannot
        // return entries of the previous check.
        measurement->getCheckResults()->clear();
        handled = true;
        return varnoAccess->setParamStruct_Str(target, "HardwareCheck", value);
    }
    if (boost::algorithm::iequals(item, "OffsetCompensationMeasurement")) {
        // Shares the check results with the hardware check, so starting this measurement discards
        // those entries too.
        measurement->getCheckResults()->clear();
        handled = true;
        return varnoAccess->setParamStruct_Str(target, "OffsetCompensationMeasurement", value);
    }
    if (boost::algorithm::iequals(item, "AVG_BLOCK_COUNT")) {
        handled = true;
        const int count = readInteger(value);
        if (!measurement->setAvgBlockCount(count)) {
            CAL_LOG_INFO("AVG_BLOCK_COUNT " << count << " refused by the measurement");
            return -1;
        }
        return 0;
    }
    if (boost::algorithm::iequals(item, "FILTER_POINTS")) {
        handled = true;
        const int count = readInteger(value);
        if (!measurement->setFilterSamplesCount(count)) {
            CAL_LOG_INFO("FILTER_POINTS " << count << " refused by the measurement");
            return -1;
        }
        return 0;
    }
    if (boost::algorithm::iequals(item, "FILTER_TRIGGER")) {
        handled = true;
        // Fractions are kept: "2.5" sets 2.5 where the integer command could only set 2 or 3. A
        // text without a number sets 0.
        measurement->setTriggerPoint(std::strtod(value.c_str(), nullptr));
        return 0;
    }
    return 0;
}
