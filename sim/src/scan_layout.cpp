/*
 * Assigns the channels of a board their places in a scan and then produces the bytes of a scan
 * from its index alone. The constructor fixes the slots once, setRate() refreshes one timing per
 * slot, and writeScan() combines the two. Until setRate() is called the default timings have
 * period 1, so an analog signal stays at the start of its period.
 */
#include "scan_layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace klpxi_sim {

namespace {
void putU32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
} // namespace

// The slots keep pointers into board.channels, so the board must outlive the layout and its
// channel list must not be changed meanwhile.
ScanLayout::ScanLayout(const BoardConfig& board) : m_resolution(board.resolution)
{
    uint32_t byte = 0;
    auto addWord = [&](const ChannelConfig& c, uint32_t bitShift, uint32_t bits) {
        m_slots.push_back({&c, byte, byte * 8 + bitShift, bits});
        byte += 4;
    };
    auto find = [&](ChannelKind kind, uint32_t number) -> const ChannelConfig* {
        for (const ChannelConfig& c : board.channels)
            if (c.kind == kind && c.number == number)
                return &c;
        return nullptr;
    };

    // A 24-bit sample fills the upper three bytes of its word.
    const uint32_t aiShift = m_resolution == 24 ? 8 : 0;
    for (const ChannelConfig& c : board.channels)
        if (c.kind == ChannelKind::AI)
            addWord(c, aiShift, static_cast<uint32_t>(m_resolution));
    for (const auto& [main, sub] : {std::pair{ChannelKind::CNT, ChannelKind::SubCNT},
                                    std::pair{ChannelKind::BoardCNT, ChannelKind::SubBoardCNT}})
        for (const ChannelConfig& c : board.channels)
            if (c.kind == main) {
                addWord(c, 0, 32);
                if (const ChannelConfig* s = find(sub, c.number))
                    addWord(*s, 0, 32);
            }

    uint32_t maxDiscrete = 0;
    bool anyDiscrete = false;
    for (const ChannelConfig& c : board.channels)
        if (c.kind == ChannelKind::Discret) {
            anyDiscrete = true;
            maxDiscrete = std::max(maxDiscrete, c.number);
        }
    m_discreteStart = byte;
    if (anyDiscrete) {
        // Bytes up to the highest channel number, rounded up to whole words: channel 9 needs 2
        // bytes and gets 4, channel 32 needs 5 and gets 8. Gaps in the numbering keep their bits.
        m_discreteBytes = (maxDiscrete / 8 + 1 + 3) / 4 * 4;
        for (const ChannelConfig& c : board.channels)
            if (c.kind == ChannelKind::Discret)
                m_slots.push_back({&c, m_discreteStart, m_discreteStart * 8 + c.number, 1});
        byte += m_discreteBytes;
    }
    // A board without scan channels still delivers scans of one word.
    m_scanSize = std::max<uint32_t>(byte, 4);
    m_timings.resize(m_slots.size());
}

void ScanLayout::setRate(double rate)
{
    for (std::size_t i = 0; i < m_slots.size(); ++i)
        m_timings[i] = m_slots[i].channel->signal.timing(rate);
}

int64_t ScanLayout::encode(double value, double scaleValue, double scaleOffset, int bits)
{
    // For 16 bits this is 32767. With a scale value of 10/32768, 5 V encodes as 16384, while 10 V
    // gives 32768 and is clamped to 32767.
    const double maxRaw = std::ldexp(1.0, bits - 1) - 1;
    const double raw = std::round((value - scaleOffset) / scaleValue);
    // The negated comparison also catches NaN, which would otherwise reach the cast; it becomes
    // the lowest code.
    if (!(raw >= -maxRaw - 1))
        return static_cast<int64_t>(-maxRaw - 1);
    if (raw > maxRaw)
        return static_cast<int64_t>(maxRaw);
    return static_cast<int64_t>(raw);
}

void ScanLayout::writeScan(uint64_t n, uint8_t* dst, const PanelCounter& panel) const
{
    // Clearing first matters: discrete bits are only ORed in, and a 16-bit sample leaves the upper
    // half of its word untouched.
    std::memset(dst, 0, m_scanSize);
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        const Slot& s = m_slots[i];
        const ChannelConfig& c = *s.channel;
        uint8_t* word = dst + s.byteOffset;
        switch (c.kind) {
        case ChannelKind::AI: {
            const int64_t raw =
                encode(c.signal.analog(n, m_timings[i]), c.scaleValue, c.scaleOffset, m_resolution);
            const uint32_t bits = static_cast<uint32_t>(raw);
            if (m_resolution == 16) {
                word[0] = static_cast<uint8_t>(bits);
                word[1] = static_cast<uint8_t>(bits >> 8);
            } else if (m_resolution == 24) {
                // The shift drops the sign extension: raw -1 becomes 0xFFFFFF00, with the low byte
                // zero.
                putU32(word, bits << 8);
            } else {
                putU32(word, bits);
            }
            break;
        }
        case ChannelKind::Discret:
            // Discrete slots share one start byte, so the channel number picks the byte and bit:
            // channel 10 is bit 2 of byte 1.
            if (c.signal.bit(n))
                word[c.number / 8] |= static_cast<uint8_t>(1u << (c.number % 8));
            break;
        case ChannelKind::CAN:
        case ChannelKind::CANFD:
            break;
        default:
            // Without a panel function a panel counter falls back to the signal's own counter
            // word, which is 0 for that kind.
            putU32(word, c.signal.kind() == Signal::Kind::Panel && panel ? panel(c)
                                                                         : c.signal.counter(n));
            break;
        }
    }
}

} // namespace klpxi_sim
