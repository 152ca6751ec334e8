#pragma once

#include "sp_if_serial_port.h"

#include <boost/noncopyable.hpp>

#include <chrono>
#include <string>

#include <sys/types.h>

namespace sp {

// Serial line through termios, raw 8-bit, on a non-blocking descriptor that
// holds the line for this port alone while it is open.
class SerialPortUnix final : public IfSerialPort, private boost::noncopyable {
public:
    // Stores the settings; nothing is opened or checked yet.
    SerialPortUnix(const std::string& portName, const SerialPortConfig& config);
    // Closes a line that its owner left open.
    ~SerialPortUnix();

    const char* getPortName() const override;
    bool open() override;
    bool isOpen() const override;
    bool close() override;
    std::int32_t numBytesAvailable() const override;
    bool read(unsigned char* buffer, std::size_t size, unsigned int timeoutMs,
              ReadResult* result) override;
    bool write(unsigned char* data, std::size_t size, unsigned int, unsigned int) override;
    std::int64_t writeSome(const unsigned char* data, std::size_t size,
                           unsigned int timeoutMs) override;
    std::int32_t getBaudRate() const override;

    // Why the last open() failed, as standard error gave it but without the
    // device path; empty after one that succeeded.
    const std::string& lastOpenError() const;

private:
    std::string prefixed(const std::string& text) const;
    // Both report a failed open(), with or without the system's error
    // text, and leave the port closed.
    bool failOpenWithError(const char* text);
    bool failOpenPlain(const std::string& text);
    bool discardDescriptor();
    // Takes the line for this descriptor alone; false (reported) when
    // another descriptor has it.
    bool claimLine();
    // Closes the descriptor, giving up the line; the result of the close.
    int releaseLine();
    // 1 once the line takes bytes (or has failed, for the next write to
    // tell), 0 at the deadline, -1 when the wait itself failed (reported).
    int waitWritable(std::chrono::steady_clock::time_point deadline);
    // The last write of a run and its errno; count > 0 once all is written.
    struct WriteStop {
        ssize_t count;
        int error;
    };
    // Writes from data + done on until all is written or a write takes
    // nothing; interrupted writes are retried.
    WriteStop writeRun(const unsigned char* data, std::size_t size, std::size_t& done);

    std::string portName;
    SerialPortConfig config;
    int fd;
    // Set while this descriptor holds the tty in exclusive mode.
    bool exclusive = false;
    std::string openError;
};

} // namespace sp
