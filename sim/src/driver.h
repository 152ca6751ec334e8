#pragma once

#include "board.h"
#include "faults.h"
#include "journal.h"
#include "klpxi_api.h"
#include "sim_config.h"
#include "status_text.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace klpxi_sim {

// The whole simulated driver behind the entry points. Every call takes the
// one mutex, so calls from any thread are serialised; each call is checked
// against the fault table and written to the journal.
class Driver {
public:
    static Driver& instance();

    int32_t init(int32_t* count);
    int32_t deInit();

    int32_t getParamI32(uint32_t board, uint32_t id, int32_t* value);
    int32_t setParamI32(uint32_t board, uint32_t id, int32_t value);
    int32_t getParamI64(uint32_t board, uint32_t id, int64_t* value);
    int32_t setParamI64(uint32_t board, uint32_t id, int64_t value);

    int32_t setStruct(const char* target, const char* item, const char* value);
    int32_t getStruct(const char* target, const char* item, char* buffer, uint32_t size);
    int32_t getStructLen(const char* target, const char* item, uint32_t* length);
    int32_t setXml(const char* target, const char* item, const char* value);
    int32_t getXml(const char* target, const char* item, char* buffer, uint32_t size);
    int32_t getXmlLen(const char* target, const char* item, uint32_t* length);

    int32_t readCanNg(uint32_t board, BOARD_CAN_FD_FRAME_NG* frames, uint32_t max, int32_t* count);

    // An entry point the simulator does not serve; args are journal text.
    int32_t notSupported(const char* entry, std::optional<uint32_t> board, const std::string& args);

    const char* errorText(int32_t status);

private:
    enum class Access { Struct, Xml };

    Driver();

    // Runs work unless a status fault replaces it; applies warning faults
    // to calls that succeed. A call refused with "buffer too small" leaves
    // the fault table as it was.
    int32_t run(const Call& call, const std::function<int32_t()>& work);
    void journal(const std::string& line, int32_t status);
    // Waits as a matching delay fault asks, without the lock: the other
    // threads' calls go on meanwhile. Takes the lock itself.
    void delayIfAsked(const char* entry, uint32_t board, uint32_t id);

    void resetState();
    int32_t loadConfig();
    int32_t boardFor(uint32_t board, Board*& out);
    int32_t setAllBoards(uint32_t id, int64_t value);
    int32_t getParam(const char* entry, uint32_t board, uint32_t id, int64_t& value);
    int32_t setParam(const char* entry, uint32_t board, uint32_t id, int64_t value);

    // The answer of a string or XML read before any fault touches it.
    int32_t answer(Access access, const std::string& target, const std::string& item,
                   std::string& out);
    int32_t store(Access access, const std::string& target, const std::string& item,
                  const std::string& value);
    int32_t getText(Access access, const char* entry, const char* target, const char* item,
                    char* buffer, uint32_t size);
    int32_t getTextLen(Access access, const char* entry, const char* target, const char* item,
                       uint32_t* length);
    int32_t setText(Access access, const char* entry, const char* target, const char* item,
                    const char* value);
    int32_t addFault(const std::string& rule);
    Call textCall(const char* entry, const char* target, const char* item) const;
    // The connector panel that a target "BoardIDn/I2C" addresses, if any.
    Panel* panelFor(const std::string& target);

    struct DriverItem {
        std::string target;
        std::string item;
        std::string value;
    };

    std::mutex m_mutex;
    StatusText m_statusText;
    Journal m_journal;
    Faults m_faults;

    std::optional<SimConfig> m_config;
    std::string m_configOrigin;
    // The last configuration or fault rule that could not be read.
    std::string m_lastError;
    std::vector<Faults::Fault> m_configFaults;
    std::vector<PanelFault> m_configPanelFaults;
    // Board counts that a fault makes init report.
    std::optional<int32_t> m_boardCount;
    std::optional<int32_t> m_configBoardCount;
    std::map<uint32_t, int64_t> m_allBoardValues;
    bool m_initialised = false;
    std::vector<std::unique_ptr<Board>> m_boards;
    std::vector<DriverItem> m_driverItems;
};

} // namespace klpxi_sim
