#pragma once

#include "sp_serial_port_unix.h"

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace varno_test {

// What a result key answers while the measurement has not delivered.
inline constexpr const char* kNotValid = "KLPXI_UNKNOWN_STATUS: error 515";

// The calibration station on the master side of a pseudo-terminal. The code
// under test opens the slave by name (the program) or takes the port that
// port() opens on it (a task in this process). The station keeps its own
// slave descriptor, so the line outlives every close on the program's side.
class Station {
public:
    enum class Line {
        // Raw before anybody opens it, so that no byte the station sends
        // early meets the line in canonical mode.
        Raw,
        // As the system makes a new pseudo-terminal, for the port's own tests.
        AsMade,
    };

    // Throws std::runtime_error when no pseudo-terminal can be had.
    explicit Station(Line line = Line::Raw);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    const std::string& portName() const { return m_name; }
    // The slave end opened in this process at 115200 baud, 8N1, on the
    // first call; throws std::runtime_error when it cannot be opened.
    std::shared_ptr<sp::SerialPortUnix> port();

    // Sends the line with CR and returns the reply line without its CR.
    std::string ask(const std::string& line,
                    std::chrono::milliseconds patience = std::chrono::seconds(20)) const;
    // Asks until the reply no longer carries kNotValid or the patience is
    // up: a measurement's first blocks, or its blocks after a restart, can
    // take long on a loaded machine.
    std::string askUntilValid(const std::string& line,
                              std::chrono::milliseconds patience = std::chrono::seconds(30)) const;
    // Sends a start line (CMD_START_ACQUISITION) for a test that needs the
    // measurement delivering rather than the start's own answer. A start
    // whose first results take more than its second of waiting, as a loaded
    // machine can make them, answers "warning -1" and measures on; its
    // results are then waited for, and the reply is the one of a start that
    // delivered at once ("!0N; 0"). Any other reply comes back as it is, and
    // a late start that never delivers answers its warning with what the
    // results last answered.
    std::string startUntilValid(
        const std::string& line,
        std::chrono::milliseconds patience = std::chrono::seconds(30)) const;
    // Blocks until every byte is in the line; false when the line refuses.
    bool send(const std::string& bytes) const;
    // Writes what the line takes now without waiting: the bytes taken, or
    // -1 when the line fails.
    long offer(const std::string& bytes) const;
    // The next reply line without its CR, or "<no reply> ..." after the
    // patience.
    std::string readLine(std::chrono::milliseconds patience = std::chrono::seconds(20)) const;
    // The bytes up to and with the ending, or "<no reply> ..." after the
    // patience. Reads byte by byte: what follows the ending stays unread.
    std::string readUntil(const std::string& ending,
                          std::chrono::milliseconds patience = std::chrono::seconds(20)) const;
    // What one read finds once bytes came within `patience`, at most `most`
    // of them (and at most 512); empty when none came.
    std::string receive(std::size_t most, std::chrono::milliseconds patience) const;
    // What the program sent unasked until nothing came for `wait`.
    std::string unasked(std::chrono::milliseconds wait) const;
    // True when no byte arrives within `wait`; reads nothing.
    bool staysQuiet(std::chrono::milliseconds wait) const;

    // Hangs up every open end of the program's side of the line, as a
    // pulled adapter does; the line itself stays and can be opened again.
    bool hangUp() const;
    // The station drops its end: the program's side reads a hang-up.
    void dropLine();

    // The line's settings, seen through the station's slave descriptor.
    bool lineSettings(termios& settings) const;
    bool setLineSettings(const termios& settings) const;

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_name;
    std::shared_ptr<sp::SerialPortUnix> m_port;
};

} // namespace varno_test
