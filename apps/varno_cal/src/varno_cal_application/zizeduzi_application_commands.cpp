/*
 * Carries out the station's commands that have no argument or integer ones. Each exec method
 * accepts the commands of its own argument shape and answers -1 to others; what it accepts is
 * answered from the data model, done here or sent to the driver through varnoAccess. An integer
 * set has one more stage: execSetIntCommand offers it to handleCommand first, and the driver gets
 * it only when handleCommand leaves it unhandled. Status 0 is success, and a positive status
 * counts as a failure.
 */
#include "zizeduzi_application.h"

#include "uni_system.h"
#include "varno_access.h"
#include "varno_cal_log.h"
#include "zizeduzi_measurement.h"

using varno_cal::commands::CMD;

std::int32_t ZizedUziApplication::execCommand(CMD cmd, std::string& answer)
{
    switch (cmd) {
    case CMD::VERSION_CALSERVER:
        answer = appData->getVersions().appVersion;
        return 0;
    case CMD::VERSION_API:
        answer = appData->getVersions().apiVersion;
        return 0;
    case CMD::SCRIPT_END:
        // -2 differs from both success and the -1 of an unknown command, so the caller can tell
        // the end of a script from an error.
        return -2;
    default:
        return -1;
    }
}

std::int32_t ZizedUziApplication::execCommand1(CMD cmd, std::int32_t arg, std::string&)
{
    if (cmd != CMD::MS_WAIT) {
        return -1;
    }
    // A stop request ends even the longest wait (24.8 days) at once; a
    // negative wait does not wait.
    if (arg > 0) {
        // Only positive waits get here, so the cast keeps the value; -1 would turn into
        // 4294967295.
        uni::System::sleepUnlessStopped(static_cast<std::uint32_t>(arg),
                                        [this] { return stopRequested(); });
    }
    return 0;
}

std::int32_t ZizedUziApplication::execSetIntCommand(CMD cmd, std::int32_t board,
                                                    std::int32_t commandId, std::int32_t value)
{
    if (cmd != CMD::SET_PARAM_I32) {
        return -1;
    }
    bool handled = false;
    bool setup = false;
    // The two flags are independent: an update of channel parameters sets setup but leaves handled
    // false, so the driver takes the command first and the measurement follows with the new state.
    std::int32_t result = handleCommand(board, commandId, value, handled, setup);
    if (!handled) {
        result = varnoAccess->setParam_i32(board, commandId, value);
    }
    if (setup) {
        // A scale that could not be read fails an update the driver took.
        int scaleStatus = 0;
        measurement->setup(commandId, value, &scaleStatus);
        // A driver failure wins over a scale failure: driver 5 and scale 7 return 5, while driver
        // 0 or a warning of -3 with scale 7 returns 7.
        if (result <= 0 && scaleStatus > 0) {
            result = scaleStatus;
        }
    }
    return result;
}

std::int32_t ZizedUziApplication::execSetInt64Command(CMD cmd, std::int32_t board,
                                                      std::int32_t commandId, std::int64_t value)
{
    if (cmd != CMD::SET_PARAM_I64) {
        return -1;
    }
    return varnoAccess->setParam_i64(board, commandId, value);
}

std::int32_t ZizedUziApplication::execGetIntCommand(CMD cmd, std::int32_t board,
                                                    std::int32_t commandId, std::string& answer)
{
    if (cmd != CMD::GET_PARAM_I32) {
        answer = "0";
        return -1;
    }
    // Starting at 0 keeps the answer a number even when the driver fails without writing a value;
    // the status tells the two cases apart.
    std::int32_t value = 0;
    const int status = varnoAccess->getParam_i32(board, commandId, value);
    answer = std::to_string(value);
    return status;
}

std::int32_t ZizedUziApplication::execGetInt64Command(CMD cmd, std::int32_t board,
                                                      std::int32_t commandId, std::string& answer)
{
    if (cmd != CMD::GET_PARAM_I64) {
        answer = "0";
        return -1;
    }
    std::int64_t value = 0;
    const int status = varnoAccess->getParam_i64(board, commandId, value);
    answer = std::to_string(value);
    return status;
}

// With handled set, the result is the command's final status and the driver is not asked. With
// handled false, the returned 0 means nothing, as execSetIntCommand overwrites it with the
// driver's status.
std::int32_t ZizedUziApplication::handleCommand(int board, int id, int value, bool& handled,
                                                bool& setup)
{
    handled = false;
    switch (id) {
    case KLPXI_CMD_START_ACQUISITION:
        handled = true;
        return measurement->startMeasurement(varno_cal::ZizedUziMeasurement::MODE_NORMAL);
    case KLPXI_CMD_STOP_ACQUISITION:
        handled = true;
        measurement->stopMeasurement();
        return 0;
    case KLPXI_CMD_UPDATE_PARAM_ALL:
        handled = true;
        // configureMeasurement takes no board, so the board must be set before it.
        measurement->setBoardId(board);
        return measurement->configureMeasurement();
    case KLPXI_CMD_UPDATE_PARAM_CHN_ALL:
    case KLPXI_CMD_UPDATE_PARAM_AI:
    case KLPXI_CMD_UPDATE_PARAM_CNT:
    case KLPXI_CMD_UPDATE_PARAM_DI:
    case KLPXI_CMD_UPDATE_PARAM_BOARD_CNT:
        setup = true;
        return 0;
    case varno_cal::commands::CMD_DRIVER_LOAD: {
        handled = true;
        const int status = restartDriver(false);
        // The station must learn of a failed restart; a warning still
        // leaves a usable driver.
        return status > 0 ? status : 0;
    }
    case varno_cal::commands::AVG_BLOCK_COUNT:
        handled = true;
        if (!measurement->setAvgBlockCount(value)) {
            CAL_LOG_INFO("AVG_BLOCK_COUNT " << value << " refused by the measurement");
            return -1;
        }
        return 0;
    case varno_cal::commands::FILTER_POINTS:
        handled = true;
        if (!measurement->setFilterSamplesCount(value)) {
            CAL_LOG_INFO("FILTER_POINTS " << value << " refused by the measurement");
            return -1;
        }
        return 0;
    case varno_cal::commands::FILTER_TRIGGER:
        handled = true;
        // An integer sets whole trigger points only; the string item FILTER_TRIGGER also takes
        // fractions such as 2.5.
        measurement->setTriggerPoint(static_cast<double>(value));
        return 0;
    default:
        return 0;
    }
}

std::int32_t ZizedUziApplication::handleCommand(int, int, std::int64_t, bool&)
{
    return 0;
}
