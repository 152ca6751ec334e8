#pragma once

#include "sim_config.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace klpxi_sim {

// A hardware fault of one board's fixture (rules in sim/README.md).
struct PanelFault {
    enum class Kind {
        Temperature,
        Absent,
        Refuse,
        Flip,
        IoLine,
        Counter,
        NoLock,
        Pin,
        Stuck,
        Trigger,
        AuxOpen
    };
    Kind kind = Kind::Temperature;
    uint32_t board = 0;
    uint32_t device = 0;
    uint32_t reg = 0;
    uint32_t address = 0;
    uint32_t mask = 0;
    uint32_t line = 0;
    uint32_t pin = 0;
    uint32_t offset = 0;
    int64_t value = 0;
    std::string channel;
    std::string rule;
};

// The fixture behind one board (the connector panel unless the board's
// configuration chooses another): the I2C bus with its channels and
// devices, and the wiring that BAR1 register reads see (IO lines, loop-backs,
// trigger lines, the timing lock), plus the counters of the internal-test
// measurements.
class Panel {
public:
    // BAR1 register by byte offset, as stored.
    using Registers = std::function<uint32_t(uint32_t offset)>;

    Panel(uint32_t board, FixtureKind fixture, uint32_t variant, Registers regs);

    static bool isRule(const std::string& rule);
    static std::optional<PanelFault> parse(const std::string& rule, std::string& error);
    void addFault(PanelFault fault);
    void clearFaults() { m_faults.clear(); }
    const std::vector<PanelFault>& faults() const { return m_faults; }

    // Ends any transaction and returns the expanders to their power-on
    // state; the EEPROM keeps its content.
    void reset();

    // Bus phases on the target "BoardIDn/I2C".
    int32_t write(const std::string& item, const std::string& text);
    // A read is done once: its reply waits for delivery, so that a refusal
    // for a too small buffer, the length query and the repeated read see
    // the same bus transaction.
    int32_t read(const std::string& item, std::string& out);
    void delivered() { m_pending.reset(); }

    // The value a BAR1 read delivers.
    uint32_t readRegister(uint32_t offset) const;
    // Backplane: whether the trigger-line registers hold one of the
    // dynamic set-ups that the trigger-line tests start an acquisition on.
    bool dynamicSetupHeld() const;
    // The word of a counter channel whose signal is "panel".
    uint32_t counter(const ChannelConfig& channel, const ItemList& items) const;

    enum class DeviceKind { Temperature, Expander8, Expander16, Eeprom };

private:
    struct Expander {
        enum class Register { Input, Output, Polarity, Config };
        // 8-bit: input, output, polarity, config, for its one port; 16-bit:
        // two of each, port 0 first. The register pointer wraps within them.
        std::vector<uint8_t> regs;
        bool wide = false;

        uint32_t index(Register r, uint32_t port = 0) const
        {
            return wide ? static_cast<uint32_t>(r) * 2u + port : static_cast<uint32_t>(r);
        }
        uint8_t& at(Register r, uint32_t port = 0) { return regs[index(r, port)]; }
        uint8_t at(Register r, uint32_t port = 0) const { return regs[index(r, port)]; }
        uint32_t pointerMask() const { return index(Register::Config, 1); }
    };
    struct Transaction {
        // Channel and 7-bit address of the device.
        uint32_t key = 0;
        DeviceKind kind = DeviceKind::Temperature;
        bool read = false;
        // Bytes written since the start, address bytes included.
        std::vector<uint8_t> bytes;
    };
    struct Pending {
        std::string item;
        int32_t status = 0;
        std::string reply;
    };

    const PanelFault* find(PanelFault::Kind kind, uint32_t device = 0, uint32_t reg = 0) const;
    std::optional<DeviceKind> device(uint32_t address) const;
    int32_t start(uint8_t deviceByte);
    int32_t writeByte(uint8_t byte);
    int32_t readByte(uint8_t& byte);
    void stop();
    uint8_t panelLines() const;
    // The level of input pin `pin` (0..15) of the expander at that key.
    bool inputLevel(uint32_t key, uint32_t pin) const;
    // The levels of one port's pins; a pin fault is a short and wins over
    // the expander's own output.
    uint8_t expanderPins(uint32_t key, int port) const;
    // The level of the expander output pin, or nullopt when it is an input.
    std::optional<bool> outputPin(uint32_t key, uint32_t pin) const;
    bool auxLevel() const;
    uint32_t fixtureRegister(uint32_t offset) const;
    // A BAR1 register as the board itself uses it: stored, with its stuck
    // bits.
    uint32_t held(uint32_t offset) const;
    // Backplane: the output byte of an 8-bit expander as the adapter sees
    // it (a shorted pin at its level).
    uint8_t adapterPort(uint32_t key) const;
    // Backplane: whether the adapter passes the trigger lines to the
    // backplane.
    bool adapterConnects() const;

    uint32_t m_board;
    FixtureKind m_fixture;
    uint32_t m_variant;
    Registers m_regs;
    // Index of the selected channel in the fixture's channel list; -1 none.
    int m_channel = -1;
    std::optional<Transaction> m_transaction;
    std::optional<Pending> m_pending;
    std::map<uint32_t, Expander> m_expanders;
    // Expanders whose output register was written since the last reset.
    std::set<uint32_t> m_outputWritten;
    // Register pointers of the devices, by key.
    std::map<uint32_t, uint32_t> m_pointer;
    std::chrono::steady_clock::time_point m_eepromBusyUntil;
    std::vector<PanelFault> m_faults;
};

} // namespace klpxi_sim
