#pragma once

#include "sp_read_result.h"
#include "sp_serial_port_config.h"

#include <cstddef>
#include <cstdint>

namespace sp {

// A serial line. Failures are reported on standard error and by the
// results, never by exceptions.
class IfSerialPort {
public:
    virtual const char* getPortName() const = 0;
    virtual bool open() = 0;
    virtual bool isOpen() const = 0;
    virtual bool close() = 0;
    // Bytes waiting in the input queue, -1 on error.
    virtual std::int32_t numBytesAvailable() const = 0;
    // Waits at most timeoutMs for data and delivers what one read gives.
    virtual bool read(unsigned char* buffer, std::size_t size, unsigned int timeoutMs,
                      ReadResult* result) = 0;
    // True when every byte was written; the last two arguments are unused.
    virtual bool write(unsigned char* data, std::size_t size, unsigned int, unsigned int) = 0;
    // Writes what the line takes within timeoutMs: the number of bytes
    // written (0 when the queue stayed full), -1 when the line failed.
    virtual std::int64_t writeSome(const unsigned char* data, std::size_t size,
                                   unsigned int timeoutMs) = 0;
    // The output bit rate, 0 when it is none of the five supported ones,
    // -1 when the settings cannot be read.
    virtual std::int32_t getBaudRate() const = 0;

protected:
    // Ports are owned through pointers to their concrete class.
    ~IfSerialPort() = default;
};

} // namespace sp
