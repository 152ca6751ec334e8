#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

class VarnoAccess;

// One board's I2C bus and BAR1 registers as the production tests drive
// them: every bus phase goes to the target "BoardId<n>/I2C". Every call
// returns the driver status, or a status of its own for a reply it refuses.
class BoardBus {
public:
    // Every wait between bus phases goes through `wait`, which may end the
    // test by throwing.
    using Wait = std::function<void(std::uint32_t milliseconds)>;

    BoardBus(VarnoAccess& access, int boardNr, Wait wait);

    const std::string& target() const { return m_target; }

    int selectChannel(const char* channel);
    int write(const char* item, const std::string& text);
    // value receives the first hexadecimal number of the reply (utils::
    // FirstHex2Int), which for "ByteNoStop" or "ByteStop" (any letter case)
    // must fit a byte and for "WordStop" a word. A reply without such a
    // number, or a driver error, refuses the read: value keeps what it held
    // and the status is above 0 (KLPXI_ERR_INVALID_VALUE for the reply).
    int read(const char* item, int& value);

    int writeRegister(uint32_t offset, int32_t value);
    // value receives the register only when the read delivered it (status
    // 0 or a warning).
    int readRegister(uint32_t offset, int32_t& value);

    // The text of the item "BaseVersion" of the base EEPROM; empty when the
    // read fails.
    std::string baseVersion();

    // The shared procedures; each returns true when it passed.
    bool temperatureCheck();
    // Selects channel "08000000" and sets up the 16-bit expander at device
    // byte 0x40 up to the start of a read of its input word. The OR of the
    // seven statuses.
    int expanderSetup();
    // The geographic-address byte of the backplane's port at device byte
    // 0x74 on channel "04000000". The OR of the four statuses; refused is
    // set when any of them is an error or the reply is refused, and value
    // is then 0 (nothing was read).
    int addressRead(int& value, bool& refused);
    // The OR of the statuses of the write phases.
    int expanderWrites(std::initializer_list<const char*> texts);
    // The EEPROM at device byte 0xA0, word address 0x0020, on the channel
    // selected last. Leaves the content as it was when it passes. Every
    // phase runs whatever failed before, except that nothing is written
    // back when any byte's first read was refused.
    bool eepromWriteBackCheck();

private:
    // Reads the four bytes at 0x0020; the OR of the six statuses. refused
    // is set when any of them is an error (a warning delivers its data).
    int readEepromBytes(int (&bytes)[4], bool& refused);

    VarnoAccess& m_access;
    int m_board;
    Wait m_wait;
    std::string m_target;
};
