#pragma once

#include "board_data.h"
#include "klpxi_api.h"

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class VarnoApiBackend;

enum class VarnoType {
    Local = 0,
    Network = 1,
    None = 2,
};

// The one object through which the program reaches the boards. Every
// driver status is passed through unchanged: 0 success, above 0 error,
// below 0 warning (the answer is valid).
//
// Only the string and XML reads are serialised; loading and unloading must
// not overlap any other call into the driver.
class VarnoAccess : public QObject {
    Q_OBJECT

public:
    // Returned, without a driver call, when no driver library is loaded or
    // the entry point an operation needs is missing.
    static constexpr int STATUS_API_NOT_LOADED = 100001;

    VarnoAccess();
    ~VarnoAccess() override;

    VarnoType getBackendType() const;
    // Closes the boards and unloads a loaded library first, so that the
    // other backend's library can take the process-wide entry-point table.
    void configureBackend(VarnoType type);
    // The loaded revision (1 to 6), 0 when the library failed to load, -1
    // without a backend.
    int load();
    // Closes all boards and unloads the library; always -1.
    int deinit();

    // Configures and initialises the driver, then opens and resets all
    // boards; the reset status, the driver init's error status when the
    // init failed, STATUS_API_NOT_LOADED without library (no boards then
    // either), or 0 without boards.
    int init();
    // Puts every board into the fixed slave set-up of 10 ms blocks; the
    // last board's update status.
    int setupBoards();
    // Writes a description of every board to the log.
    void logInfo();

public slots:
    int getBoardCount() const;
    int getBoardData(BOARD_DATA* BrdData, int BoardId);
    int getAPIVersion(std::string& Version);
    int getDriverVersion(std::string& Version);
    int setParam_i32(uint32_t board, uint32_t cmd_id, int32_t val);
    int getParam_i32(uint32_t board, uint32_t cmd_id, int32_t& val);
    int setParam_i64(uint32_t board, uint32_t cmd_id, int64_t val);
    int getParam_i64(uint32_t board, uint32_t cmd_id, int64_t& val);
    int setParamStruct_Str(const std::string& tgt, const std::string& cmd, const std::string& str);
    // str is the driver's input on entry and receives the answer when the
    // status is 0 or below.
    int getParamStruct_Str(const std::string& tgt, const std::string& cmd, std::string& str);
    int getParamStruct_StrLen(const std::string& tgt, const std::string& cmd, uint32_t& len);
    int setParamXML_Str(const std::string& tgt, const std::string& cmd, const std::string& str);
    // The answer must fit 102400 bytes; a larger one is not fetched again.
    int getParamXML_Str(const std::string& tgt, const std::string& cmd, std::string& str);
    int getParamXML_StrLen(const std::string& tgt, const std::string& cmd, uint32_t& len);
    // A null or empty target addresses the board itself.
    int getBoardString(uint32_t board, const char* target, const char* item, std::string& result);
    int getBoardString(uint32_t board, const char* target, const char* item, const char* input,
                       std::string& result);
    int setBoardString(uint32_t board, const char* target, const char* item, const char* value);
    int getBoardStringXML(uint32_t board, const char* target, const char* item,
                          std::string& result);
    int setBoardStringXML(uint32_t board, const char* target, const char* item, const char* value);
    int setChannelString(uint32_t board, const char* target, uint32_t channel, const char* item,
                         const std::string& value);
    int getChannelString(uint32_t board, const char* target, uint32_t channel, const char* item,
                         std::string& result);
    int readCANRawFrameEx(uint32_t board, BOARD_CAN_FD_RAW_FRAME* frames, std::size_t max_frame_cnt,
                          std::size_t& frame_cnt);
    int readCANEx(uint32_t board, BOARD_CAN_FD_FRAME* frames, std::size_t max_frame_cnt,
                  std::size_t& frame_cnt);
    int readCANNg(uint32_t board, BOARD_CAN_FD_FRAME_NG* frames, std::size_t max_frame_cnt,
                  std::size_t& frame_cnt);
    // The driver's text for a status; "Api not loaded" without a library.
    static std::string toError(uint32_t err);

private:
    static std::string buildBoardTargetString(uint32_t board, const char* subPath);
    static std::string buildChannelTargetString(uint32_t board, const char* typeWord,
                                                uint32_t channel);

    int32_t m_board_count = 0;
    VarnoType m_backend_type = VarnoType::None;

    // Class-wide: the entry-point table behind the backend is process-wide.
    static std::unique_ptr<VarnoApiBackend> m_api;
    static std::mutex s_string_buffer_mutex;
    static std::vector<char> string_buffer;
};
