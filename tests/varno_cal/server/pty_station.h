#pragma once

#include "sp_serial_port_unix.h"

#include <chrono>
#include <memory>
#include <string>

namespace varno_test {

// The calibration station at the master end of a pseudo-terminal; the code
// under test gets the opened port on the slave end.
class PtyStation {
public:
    PtyStation();
    ~PtyStation();
    PtyStation(const PtyStation&) = delete;
    PtyStation& operator=(const PtyStation&) = delete;

    std::shared_ptr<sp::SerialPortUnix> port() const { return m_port; }

    // Blocks until every byte is in the line.
    void send(const std::string& bytes) const;
    // Collects bytes until `ending` has arrived at the end of them or
    // nothing came for `patience`.
    std::string receiveUntil(const std::string& ending,
                             std::chrono::milliseconds patience = std::chrono::seconds(5)) const;
    // True when no byte arrives within `wait`.
    bool staysQuiet(std::chrono::milliseconds wait) const;
    // The station drops the line.
    void hangUp();

private:
    int m_master = -1;
    int m_slave = -1;
    std::shared_ptr<sp::SerialPortUnix> m_port;
};

} // namespace varno_test
