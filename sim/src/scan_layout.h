#pragma once

#include "sim_config.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace klpxi_sim {

// Where every channel's value lies in one scan, and the bytes of scan n.
//
// A scan is a run of little-endian 32-bit words: one per analog channel,
// one per counter (directly followed by its sub-counter's word, if any),
// one per board counter (likewise), then the discrete bits: channel d is
// bit d of the discrete area, which is padded to whole words.
class ScanLayout {
public:
    struct Slot {
        const ChannelConfig* channel;
        // First byte of the channel's word; for a discrete channel the first
        // byte of the discrete area.
        uint32_t byteOffset;
        // Bit position of the value within the scan as the version 2 scan
        // descriptor gives it.
        uint32_t bitOffset;
        uint32_t bits;
    };

    ScanLayout(const BoardConfig& board);

    uint32_t scanSize() const { return m_scanSize; }
    int resolution() const { return m_resolution; }
    const std::vector<Slot>& slots() const { return m_slots; }

    // The word of a counter whose signal is "panel".
    using PanelCounter = std::function<uint32_t(const ChannelConfig&)>;

    // Takes the rate in scans per second that the signals' timings follow
    // until the next call.
    void setRate(double rate);

    // Writes the scanSize() bytes of the scan with absolute index n.
    void writeScan(uint64_t n, uint8_t* dst, const PanelCounter& panel = PanelCounter()) const;

    // The raw integer that stands for an analog value: the value less the
    // scale offset, divided by the scale value, rounded half away from zero
    // and clamped to the resolution.
    static int64_t encode(double value, double scaleValue, double scaleOffset, int bits);

private:
    int m_resolution;
    uint32_t m_scanSize = 0;
    uint32_t m_discreteStart = 0;
    uint32_t m_discreteBytes = 0;
    std::vector<Slot> m_slots;
    // The signal timing of every slot at the rate in force.
    std::vector<Signal::Timing> m_timings;
};

} // namespace klpxi_sim
