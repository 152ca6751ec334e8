#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace klpxi_sim {

// A board's acquisition ring buffer: blockSize * blockCount scans of
// scanSize bytes each, in memory that the program reads directly. Scans are
// counted by absolute index from the acquisition start; scan n lies in slot
// n mod capacity. Unread scans are never overwritten: when the writer would
// reach them the buffer latches the overflow instead.
class RingBuffer {
public:
    // Largest buffer a board may ask for.
    static constexpr uint64_t kMaxBytes = 256ull << 20;

    // False (and nothing changed) when the geometry is not acceptable.
    bool allocate(uint32_t scanSize, int64_t blockSize, int64_t blockCount);
    void free();
    bool matches(uint32_t scanSize, int64_t blockSize, int64_t blockCount) const;
    bool allocated() const { return m_memory != nullptr; }

    // Empties the buffer for a new acquisition (index 0 is next).
    void restart();

    // Writes the scans up to (not including) the absolute index `due`,
    // unless that would overwrite unread scans, which latches the overflow.
    void produce(uint64_t due, const std::function<void(uint64_t, uint8_t*)>& writeScan);

    bool overflowed() const { return m_overflow; }
    void latchOverflow() { m_overflow = true; }
    // Clears the overflow and drops every scan before `due`, unread or not
    // yet written; writing goes on from `due`.
    void clearOverflow(uint64_t due);

    uint64_t produced() const { return m_produced; }
    uint64_t available() const { return m_produced - m_read; }
    // False (and nothing changed) when more than available() is asked for.
    bool release(uint64_t count);

    uint64_t capacity() const { return m_capacity; }
    uint64_t bytes() const { return m_capacity * m_scanSize; }
    int64_t blockSize() const { return m_blockSize; }
    int64_t blockCount() const { return m_blockCount; }
    int64_t startAddress() const;
    int64_t endAddress() const;
    int64_t nextScanAddress() const;

private:
    std::unique_ptr<uint8_t[]> m_memory;
    uint32_t m_scanSize = 0;
    int64_t m_blockSize = 0;
    int64_t m_blockCount = 0;
    uint64_t m_capacity = 0;
    uint64_t m_produced = 0;
    uint64_t m_read = 0;
    bool m_overflow = false;
};

} // namespace klpxi_sim
