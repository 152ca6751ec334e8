/*
 * Keeps the scans of an acquisition in one zero-filled block and tracks them with two absolute
 * counters, one for scans written and one for scans handed back. allocate() must succeed before
 * produce() writes, and release() then frees slots for reuse. Once the overflow is latched,
 * produce() does nothing until clearOverflow(), restart(), allocate() or free() resets it.
 */
#include "ring_buffer.h"

#include <algorithm>
#include <cstring>

namespace klpxi_sim {

bool RingBuffer::allocate(uint32_t scanSize, int64_t blockSize, int64_t blockCount)
{
    if (scanSize == 0 || blockSize < 1 || blockCount < 2)
        return false;
    const uint64_t capacity = static_cast<uint64_t>(blockSize) * static_cast<uint64_t>(blockCount);
    // Testing the capacity alone first bounds it to 2^28, so its product with a 32-bit scan size
    // cannot wrap.
    if (capacity > kMaxBytes || capacity * scanSize > kMaxBytes)
        return false;
    m_memory.reset(new uint8_t[capacity * scanSize]());
    m_scanSize = scanSize;
    m_blockSize = blockSize;
    m_blockCount = blockCount;
    m_capacity = capacity;
    restart();
    return true;
}

void RingBuffer::free()
{
    m_memory.reset();
    m_capacity = 0;
    m_blockSize = 0;
    m_blockCount = 0;
    restart();
}

bool RingBuffer::matches(uint32_t scanSize, int64_t blockSize, int64_t blockCount) const
{
    return allocated() && scanSize == m_scanSize && blockSize == m_blockSize &&
           blockCount == m_blockCount;
}

void RingBuffer::restart()
{
    m_produced = 0;
    m_read = 0;
    m_overflow = false;
}

void RingBuffer::produce(uint64_t due, const std::function<void(uint64_t, uint8_t*)>& writeScan)
{
    if (!allocated() || m_overflow || due <= m_produced)
        return;
    // With capacity 8 and 3 scans released, due 11 just fits (11 - 3 = 8), while due 12 latches
    // the overflow and writes none of the new scans.
    if (due - m_read > m_capacity) {
        m_overflow = true;
        return;
    }
    for (uint64_t n = m_produced; n < due; ++n)
        writeScan(n, m_memory.get() + (n % m_capacity) * m_scanSize);
    m_produced = due;
}

void RingBuffer::clearOverflow(uint64_t due)
{
    m_overflow = false;
    // The maximum keeps the write index from moving back when `due` lies behind it.
    m_produced = std::max(m_produced, due);
    m_read = m_produced;
}

bool RingBuffer::release(uint64_t count)
{
    if (count > available())
        return false;
    m_read += count;
    return true;
}

int64_t RingBuffer::startAddress() const
{
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(m_memory.get()));
}

int64_t RingBuffer::endAddress() const
{
    return startAddress() + static_cast<int64_t>(bytes());
}

int64_t RingBuffer::nextScanAddress() const
{
    if (!allocated())
        return 0;
    return startAddress() + static_cast<int64_t>((m_read % m_capacity) * m_scanSize);
}

} // namespace klpxi_sim
