#include "varno_access.h"

#include "varno_cal_log.h"
#include "varno_utils.h"
#include "varnoapi_loader.h"

#include <boost/algorithm/string/split.hpp>
#include <boost/lexical_cast.hpp>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace {

constexpr int32_t kSetupBlockCount = 200;
// Blocks of 10 ms: a hundredth of the sample rate.
constexpr uint32_t kBlocksPerSecond = 100;

const char* const kEqualsLine = "======================================";
const char* const kMinusLine = "-------------------------------------";

// The driver's own thread support exists from API version 2.4 on.
bool wantsThreadSupport(const std::string& version)
{
    std::vector<std::string> pieces;
    boost::algorithm::split(pieces, version, [](char c) { return c == '.'; });
    if (pieces.size() < 2)
        return false;
    // Read as unsigned 32-bit numbers have always been read here: a minus
    // wraps ("-1" is 4294967295).
    constexpr std::int64_t kMax = std::numeric_limits<uint32_t>::max();
    const utils::DecimalValue major = utils::DecStr2Int(pieces[0], -kMax, kMax, {/*sign=*/true});
    const utils::DecimalValue minor = utils::DecStr2Int(pieces[1], -kMax, kMax, {/*sign=*/true});
    if (major.status != utils::DecimalStatus::Read || minor.status != utils::DecimalStatus::Read)
        return false;
    const auto majorNumber = static_cast<uint32_t>(major.value);
    const auto minorNumber = static_cast<uint32_t>(minor.value);
    return majorNumber > 2 || (majorNumber == 2 && minorNumber >= 4);
}

// The block size for a read-back sample rate; none when the text is not a
// rate that fits the 32-bit block arithmetic.
std::optional<int32_t> blockSizeFor(const std::string& sampleRate)
{
    double rate = 0.0;
    if (!boost::conversion::try_lexical_convert(sampleRate, rate))
        return std::nullopt;
    const double whole = std::trunc(rate);
    if (!(whole >= 0.0) || whole > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(static_cast<uint32_t>(whole) / kBlocksPerSecond);
}

} // namespace

int VarnoAccess::init()
{
    // Without a driver there are no boards: the count of the driver that
    // was unloaded must not outlive it, and a reload that found no library
    // must not pass for one that found no boards.
    if (!m_api || varno_api::LoadedRevision <= 0 || !varno_api::KeLoDriverInit) {
        m_board_count = 0;
        return STATUS_API_NOT_LOADED;
    }

    CAL_LOG_INFO(kEqualsLine);
    std::string version;
    getParamStruct_Str("driver/api", "VersionEx", version);
    CAL_LOG_INFO("API DLL Loaded -> " << version);

    // Both configuration writes must reach the driver before its init.
    if (getParamStruct_Str("driver/api", "Version", version) == 0 && wantsThreadSupport(version))
        setParamStruct_Str("driver/api/config/thread", "Enabled", "true");
    setParamStruct_Str("driver/api/config/xml", "AllowCachedMergeResult", "false");

    const int initStatus = varno_api::KeLoDriverInit(&m_board_count);
    if (m_board_count < 0)
        m_board_count = m_board_count == std::numeric_limits<int32_t>::min()
                            ? std::numeric_limits<int32_t>::max()
                            : -m_board_count;
    // A failed init must not pass for a driver without boards: the
    // station and the start-up would take the dead driver for a usable one.
    if (initStatus > 0) {
        m_board_count = 0;
        CAL_LOG_INFO("KeLoDriverInit failed: " << toError(static_cast<uint32_t>(initStatus)));
        return initStatus;
    }
    if (m_board_count == 0) {
        CAL_LOG_INFO("No Boards found");
        return 0;
    }
    CAL_LOG_INFO("BOARDCOUNT: " << m_board_count);

    const int openStatus = setParam_i32(0, KLPXI_CMD_OPEN_BOARD_ALL, 0);
    if (openStatus != 0)
        CAL_LOG_INFO("BoardOpen Return: " << toError(static_cast<uint32_t>(openStatus)));
    const int resetStatus = setParam_i32(0, KLPXI_CMD_RESET_BOARD_ALL, 0);
    if (resetStatus != 0)
        CAL_LOG_INFO("BoardReset Return: " << toError(static_cast<uint32_t>(resetStatus)));
    return resetStatus;
}

int VarnoAccess::setupBoards()
{
    int result = 0;
    for (int32_t b = 0; b < m_board_count; ++b) {
        const auto board = static_cast<uint32_t>(b);
        setBoardString(board, "AcqProp", "SampleRate", "50000000");
        std::string sampleRate;
        getBoardString(board, "AcqProp", "SampleRate", sampleRate);
        setBoardString(board, "AcqProp", "SampleRateDivider", "1");
        setBoardString(board, "AcqProp", "OperationMode", "Slave");
        setBoardString(board, "AcqProp", "ExtTrigger", "False");
        setBoardString(board, "AcqProp", "ExtClk", "False");
        // Without a usable rate the board keeps the block size it has.
        if (const auto blockSize = blockSizeFor(sampleRate))
            setParam_i32(board, KLPXI_CMD_BUFFER_BLOCK_SIZE, *blockSize);
        setParam_i32(board, KLPXI_CMD_BUFFER_BLOCK_COUNT, kSetupBlockCount);
        result = setParam_i32(board, KLPXI_CMD_UPDATE_PARAM_ALL, 0);
    }
    return result;
}

void VarnoAccess::logInfo()
{
    for (int32_t i = 0; i < m_board_count; ++i) {
        const auto board = static_cast<uint32_t>(i);
        BOARD_DATA data;
        getBoardData(&data, i);
        CAL_LOG_INFO("BOARD[" << i << "] " << data.boardName);
        std::string mode;
        getBoardString(board, "AcqProp", "OperationMode", mode);
        int32_t firmware = 0;
        getParam_i32(board, KLPXI_REG_FIRMWARE_VERSION, firmware);
        CAL_LOG_INFO("FW Version: " << firmware);
        CAL_LOG_INFO("Mode:       " << mode);
        CAL_LOG_INFO("SerialNr:   " << data.serialNumber);
        CAL_LOG_INFO("SlotNr:     " << data.slotNumber);
        CAL_LOG_INFO((i + 1 < m_board_count ? kMinusLine : kEqualsLine));
    }
}

int VarnoAccess::getBoardData(BOARD_DATA* BrdData, int BoardId)
{
    if (!BrdData)
        return 0;
    const std::string base = "BoardId" + std::to_string(BoardId);
    std::string text;
    if (getParamStruct_Str(base, "boardname", text) == 0)
        BrdData->boardName = text;
    if (getParamStruct_Str(base, "serialnumber", text) == 0)
        BrdData->serialNumber = text;
    if (getParamStruct_Str(base, "chassisname", text) == 0)
        BrdData->chassisName = text;
    if (getParamStruct_Str(base, "chassisno", text) == 0)
        BrdData->chassisNumber = text;
    if (getParamXML_Str(base + "/boardproperties", "SystemInfo/SlotNo", text) == 0)
        BrdData->slotNumber = text;
    if (getParamXML_Str(base + "/ConEEPROM/BoardInfo", "SerialNumber", text) == 0)
        BrdData->conPanelSerialNumber = text;
    return 0;
}

int VarnoAccess::getAPIVersion(std::string& Version)
{
    return getParamStruct_Str("driver/api", "version", Version);
}

int VarnoAccess::getDriverVersion(std::string& Version)
{
    return getParamStruct_Str("driver/sys", "version", Version);
}
