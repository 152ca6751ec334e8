/*
 * Forwards board, string, XML and CAN calls to the driver through function pointers that exist
 * only while a library is loaded. configureBackend() picks the backend, load() must follow before
 * calls get through, and until then the forwarding calls answer STATUS_API_NOT_LOADED. The board
 * and channel helpers build a target path and end in the general string or XML calls, which hold
 * the lock around the shared reply buffers. Backend, lock and buffers are shared by all
 * VarnoAccess objects, whereas the board count and backend type belong to each one.
 */
#include "varno_access.h"

#include "varno_api_backend.h"
#include "varno_driver_text.h"
#include "varnoapi_loader.h"

#include <algorithm>
#include <limits>

std::unique_ptr<VarnoApiBackend> VarnoAccess::m_api;
// Guards both string_buffer and s_xml_buffer, so a string read also waits for a running XML read.
std::mutex VarnoAccess::s_string_buffer_mutex;
std::vector<char> VarnoAccess::string_buffer;

namespace {

constexpr std::size_t kXmlReplySize = 102400;

// Guarded by VarnoAccess::s_string_buffer_mutex.
std::vector<char> s_xml_buffer;

// A loaded library may still lack a single entry point, so the revision and the pointer are both
// tested before a call.
template <typename Fn>
bool present(Fn entry)
{
    return varno_api::LoadedRevision > 0 && entry != nullptr;
}

// A plain cast would wrap: 4294967296 would become 0, whereas here it becomes 4294967295.
uint32_t clampToU32(std::size_t n)
{
    return static_cast<uint32_t>(std::min<std::size_t>(n, std::numeric_limits<uint32_t>::max()));
}

// Has to run before unload(), while the entry point can still be called. The driver's status is
// dropped, and without a library nothing happens.
void closeAllBoards()
{
    if (present(varno_api::KeLoSetParam_i32))
        varno_api::KeLoSetParam_i32(0, KLPXI_CMD_CLOSE_BOARD_ALL, 0);
}

// The driver fills at most `max` frames; a count outside 0..max would make
// callers walk past their frame array.
template <typename Frame>
int readFrames(int32_t (*entry)(uint32_t, Frame*, uint32_t, int32_t*), uint32_t board,
               Frame* frames, std::size_t max_frame_cnt, std::size_t& frame_cnt)
{
    // This return leaves frame_cnt as the caller set it, so the status has to be checked before
    // the count is used.
    if (!present(entry))
        return VarnoAccess::STATUS_API_NOT_LOADED;
    const uint32_t max = clampToU32(max_frame_cnt);
    int32_t count = 0;
    const int status = entry(board, frames, max, &count);
    // The sign is tested before the cast, because a negative count would turn into a huge size_t
    // and be cut to max instead of 0. With max 100, a count of -3 gives 0 and 250 gives 100.
    frame_cnt = count < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(count), max);
    return status;
}

} // namespace

VarnoAccess::VarnoAccess() = default;

// m_api is static, so destroying an access object neither closes the boards nor unloads the
// library; deinit() does that.
VarnoAccess::~VarnoAccess() = default;

VarnoType VarnoAccess::getBackendType() const
{
    return m_backend_type;
}

void VarnoAccess::configureBackend(VarnoType type)
{
    if (m_api) {
        closeAllBoards();
        m_api->unload();
    }
    // The unload above has already happened, so load() is needed again even when the type stays
    // the same.
    if (type == m_backend_type)
        return;
    m_backend_type = type;
    if (type == VarnoType::Local)
        m_api = std::make_unique<VarnoBackend>();
    else if (type == VarnoType::Network)
        m_api = std::make_unique<RivedozBackend>();
}

int VarnoAccess::load()
{
    if (!m_api)
        return -1;
    return m_api->load();
}

int VarnoAccess::deinit()
{
    // The backend object is kept, so load() can follow without another configureBackend().
    if (m_api) {
        closeAllBoards();
        m_api->unload();
    }
    return -1;
}

// 0 until init() sets it; load(), deinit() and configureBackend() leave it unchanged.
int VarnoAccess::getBoardCount() const
{
    return m_board_count;
}

int VarnoAccess::setParam_i32(uint32_t board, uint32_t cmd_id, int32_t val)
{
    if (!present(varno_api::KeLoSetParam_i32))
        return STATUS_API_NOT_LOADED;
    return varno_api::KeLoSetParam_i32(board, cmd_id, val);
}

// Without a driver call, val keeps the caller's value.
int VarnoAccess::getParam_i32(uint32_t board, uint32_t cmd_id, int32_t& val)
{
    if (!present(varno_api::KeLoGetParam_i32))
        return STATUS_API_NOT_LOADED;
    return varno_api::KeLoGetParam_i32(board, cmd_id, &val);
}

int VarnoAccess::setParam_i64(uint32_t board, uint32_t cmd_id, int64_t val)
{
    if (!present(varno_api::KeLoSetParam_i64))
        return STATUS_API_NOT_LOADED;
    return varno_api::KeLoSetParam_i64(board, cmd_id, val);
}

int VarnoAccess::getParam_i64(uint32_t board, uint32_t cmd_id, int64_t& val)
{
    if (!present(varno_api::KeLoGetParam_i64))
        return STATUS_API_NOT_LOADED;
    return varno_api::KeLoGetParam_i64(board, cmd_id, &val);
}

int VarnoAccess::setParamStruct_Str(const std::string& tgt, const std::string& cmd,
                                    const std::string& str)
{
    if (!present(varno_api::KeLoSetParamStruct_str))
        return STATUS_API_NOT_LOADED;
    return varno_api::KeLoSetParamStruct_str(tgt.c_str(), cmd.c_str(), str.c_str());
}

int VarnoAccess::getParamStruct_Str(const std::string& tgt, const std::string& cmd,
                                    std::string& str)
{
    std::lock_guard<std::mutex> lock(s_string_buffer_mutex);
    // readDriverText() is handed both the text and the length entry point, so one without the
    // other is not enough.
    if (!present(varno_api::KeLoGetParamStruct_str) ||
        !present(varno_api::KeLoGetParamStruct_strLEN))
        return STATUS_API_NOT_LOADED;
    return varno_api::readDriverText(varno_api::KeLoGetParamStruct_str,
                                     varno_api::KeLoGetParamStruct_strLEN, tgt.c_str(), cmd.c_str(),
                                     string_buffer, str);
}

// Takes no lock because the answer goes straight into the caller's len, not into a shared buffer.
int VarnoAccess::getParamStruct_StrLen(const std::string& tgt, const std::string& cmd,
                                       uint32_t& len)
{
    if (!present(varno_api::KeLoGetParamStruct_strLEN))
        return STATUS_API_NOT_LOADED;
    return varno_api::KeLoGetParamStruct_strLEN(tgt.c_str(), cmd.c_str(), &len);
}

int VarnoAccess::setParamXML_Str(const std::string& tgt, const std::string& cmd,
                                 const std::string& str)
{
    if (!present(varno_api::KeLoSetParamXML_str))
        return STATUS_API_NOT_LOADED;
    return varno_api::KeLoSetParamXML_str(tgt.c_str(), cmd.c_str(), str.c_str());
}

int VarnoAccess::getParamXML_Str(const std::string& tgt, const std::string& cmd, std::string& str)
{
    std::lock_guard<std::mutex> lock(s_string_buffer_mutex);
    if (!present(varno_api::KeLoGetParamXML_str))
        return STATUS_API_NOT_LOADED;
    s_xml_buffer.resize(kXmlReplySize);
    // The buffer still holds the previous reply; ending it at the first byte keeps that text from
    // being returned when the driver writes nothing.
    s_xml_buffer[0] = '\0';
    const int status = varno_api::KeLoGetParamXML_str(tgt.c_str(), cmd.c_str(), s_xml_buffer.data(),
                                                      kXmlReplySize);
    // Warnings are negative and still carry an answer, so they are copied too. On an error str
    // keeps its old content.
    if (status <= 0)
        str = varno_api::terminatedText(s_xml_buffer.data(), s_xml_buffer.size());
    return status;
}

int VarnoAccess::getParamXML_StrLen(const std::string& tgt, const std::string& cmd, uint32_t& len)
{
    if (!present(varno_api::KeLoGetParamXML_strLEN))
        return STATUS_API_NOT_LOADED;
    return varno_api::KeLoGetParamXML_strLEN(tgt.c_str(), cmd.c_str(), &len);
}

// Board 2 with "AcqProp" gives "BoardID2/AcqProp"; with a null or empty subPath it gives
// "BoardID2".
std::string VarnoAccess::buildBoardTargetString(uint32_t board, const char* subPath)
{
    std::string target = "BoardID" + std::to_string(board);
    if (subPath && *subPath)
        target.append("/").append(subPath);
    return target;
}

// The channel number follows the type word without a separator: board 0, "AI" and 3 give
// "BoardID0/AI3". The type word must not be empty, or the digits would run into the board number
// ("BoardID03").
std::string VarnoAccess::buildChannelTargetString(uint32_t board, const char* typeWord,
                                                  uint32_t channel)
{
    return buildBoardTargetString(board, typeWord) + std::to_string(channel);
}

int VarnoAccess::getBoardString(uint32_t board, const char* target, const char* item,
                                std::string& result)
{
    if (!present(varno_api::KeLoGetParamStruct_str))
        return STATUS_API_NOT_LOADED;
    // The string is also the driver's input, so leftover text from the caller would be sent along
    // with the query.
    result.clear();
    return getParamStruct_Str(buildBoardTargetString(board, target), item, result);
}

int VarnoAccess::getBoardString(uint32_t board, const char* target, const char* item,
                                const char* input, std::string& result)
{
    if (!present(varno_api::KeLoGetParamStruct_str))
        return STATUS_API_NOT_LOADED;
    // One string carries the query in and the answer out. input must not be null, since it is
    // assigned to a std::string.
    result = input;
    return getParamStruct_Str(buildBoardTargetString(board, target), item, result);
}

// Only target may be null; item and value are converted to std::string.
int VarnoAccess::setBoardString(uint32_t board, const char* target, const char* item,
                                const char* value)
{
    return setParamStruct_Str(buildBoardTargetString(board, target), item, value);
}

int VarnoAccess::getBoardStringXML(uint32_t board, const char* target, const char* item,
                                   std::string& result)
{
    if (!present(varno_api::KeLoGetParamXML_str))
        return STATUS_API_NOT_LOADED;
    // getParamXML_Str() leaves the string alone on an error, so clearing it first makes a failed
    // read come back empty.
    result.clear();
    return getParamXML_Str(buildBoardTargetString(board, target), item, result);
}

int VarnoAccess::setBoardStringXML(uint32_t board, const char* target, const char* item,
                                   const char* value)
{
    return setParamXML_Str(buildBoardTargetString(board, target), item, value);
}

int VarnoAccess::setChannelString(uint32_t board, const char* target, uint32_t channel,
                                  const char* item, const std::string& value)
{
    return setParamStruct_Str(buildChannelTargetString(board, target, channel), item, value);
}

int VarnoAccess::getChannelString(uint32_t board, const char* target, uint32_t channel,
                                  const char* item, std::string& result)
{
    if (!present(varno_api::KeLoGetParamStruct_str))
        return STATUS_API_NOT_LOADED;
    result.clear();
    return getParamStruct_Str(buildChannelTargetString(board, target, channel), item, result);
}

// frames must have room for max_frame_cnt elements. The frame type has to match the entry point's,
// or the readFrames() call does not compile.
int VarnoAccess::readCANRawFrameEx(uint32_t board, BOARD_CAN_FD_RAW_FRAME* frames,
                                   std::size_t max_frame_cnt, std::size_t& frame_cnt)
{
    return readFrames(varno_api::KeLoReadCANRawFrameEx, board, frames, max_frame_cnt, frame_cnt);
}

int VarnoAccess::readCANEx(uint32_t board, BOARD_CAN_FD_FRAME* frames, std::size_t max_frame_cnt,
                           std::size_t& frame_cnt)
{
    return readFrames(varno_api::KeLoReadCANEx, board, frames, max_frame_cnt, frame_cnt);
}

int VarnoAccess::readCANNg(uint32_t board, BOARD_CAN_FD_FRAME_NG* frames, std::size_t max_frame_cnt,
                           std::size_t& frame_cnt)
{
    return readFrames(varno_api::KeLoReadCANNg, board, frames, max_frame_cnt, frame_cnt);
}

// Takes the status as unsigned and casts it back, so a warning of -5 passed as 4294967291 reaches
// the backend as -5 again.
std::string VarnoAccess::toError(uint32_t err)
{
    if (!m_api || varno_api::LoadedRevision <= 0)
        return "Api not loaded";
    return m_api->errConstToStr(static_cast<int>(err));
}
