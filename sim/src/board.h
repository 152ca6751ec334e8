#pragma once

#include "can_frames.h"
#include "klpxi_api.h"
#include "panel.h"
#include "ring_buffer.h"
#include "scan_layout.h"
#include "sim_config.h"

#include <pugixml.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace klpxi_sim {

// One simulated board: its numeric parameters and registers, its string
// items and documents, its acquisition and its CAN frames.
class Board {
public:
    Board(uint32_t index, BoardConfig config);
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    uint32_t index() const { return m_index; }
    const BoardConfig& config() const { return m_config; }
    const ScanLayout& layout() const { return m_layout; }
    bool isOpen() const { return m_open; }

    // Numeric parameters by command id (registers included). The value of a
    // get is written only when the status is 0 or below.
    int32_t getParam(uint32_t id, int64_t& value);
    int32_t setParam(uint32_t id, int64_t value);

    // String items of the target "BoardIDn" + ("/" + sub, when sub is not
    // empty).
    int32_t getString(const std::string& sub, const std::string& item, std::string& out) const;
    int32_t setString(const std::string& sub, const std::string& item, const std::string& value);

    // XML parameters: path is the document name (BoardProperties, BaseEEprom,
    // ConEEProm) followed by element names.
    int32_t getXml(const std::vector<std::string>& path, std::string& out) const;
    int32_t setXml(const std::vector<std::string>& path, const std::string& value);

    int32_t readCan(BOARD_CAN_FD_FRAME_NG* frames, uint32_t max, int32_t& count);

    // Makes the next scans-available read of a running acquisition report
    // an overflow.
    void injectOverflow() { m_pendingOverflow = true; }

    Panel& panel() { return m_panel; }

    const ItemList& acqProps() const { return m_acqProps; }
    const ItemList& channelItems(std::size_t channel) const { return m_channelItems[channel]; }
    const pugi::xml_document& baseEeprom() const { return m_baseEeprom; }
    const pugi::xml_document& conEeprom() const { return m_conEeprom; }

private:
    void resetParams();
    uint32_t bar1(uint32_t offset) const;
    int32_t applyGeometry();
    // Board counter 0 set up as the trigger-line tests' event counter.
    bool countsTriggerEvents() const;
    int32_t start();
    void stop();
    uint64_t elapsedNs() const;
    // Writes every scan that is due by now into the ring buffer.
    void advance();
    const ChannelConfig* findChannel(const std::string& name, std::size_t* index) const;
    int32_t replaceEeprom(pugi::xml_document& doc, const std::string& value);

    uint32_t m_index;
    BoardConfig m_config;
    ScanLayout m_layout;
    RingBuffer m_ring;
    CanFrames m_can;
    Panel m_panel;

    bool m_open = false;
    bool m_running = false;
    bool m_pendingOverflow = false;
    // An acquisition ran since the board was opened or reset, so there is
    // a time base for CAN frames.
    bool m_started = false;
    std::chrono::steady_clock::time_point m_startTime;
    uint64_t m_stoppedNs = 0;
    double m_rate = 1.0;

    std::map<uint32_t, int64_t> m_values;
    std::map<uint32_t, uint32_t> m_registers;
    ItemList m_acqProps;
    std::vector<ItemList> m_channelItems;
    pugi::xml_document m_baseEeprom;
    pugi::xml_document m_conEeprom;
};

} // namespace klpxi_sim
