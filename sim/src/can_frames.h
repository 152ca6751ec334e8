#pragma once

#include "klpxi_api.h"
#include "sim_config.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace klpxi_sim {

// The CAN and CAN FD frames of one board. Every "Frame" line of a CAN or
// CANFD channel sends its frame k at k * period seconds after the
// acquisition start (k = 0, 1, ...); a read delivers the frames that are
// due and not yet delivered, oldest first.
class CanFrames {
public:
    // Undelivered frames kept per frame line; older ones are dropped.
    static constexpr uint64_t kBacklog = 4096;

    explicit CanFrames(const BoardConfig& board);

    void restart();

    // Whether the channel of a frame line currently takes part.
    using PortFilter = std::function<bool(const ChannelConfig&)>;

    // Writes at most max frames due by elapsedNs into out; returns the count.
    uint32_t read(uint64_t elapsedNs, BOARD_CAN_FD_FRAME_NG* out, uint32_t max,
                  const PortFilter& enabled);

private:
    struct Line {
        const ChannelConfig* channel;
        const CanFrameDef* def;
        uint64_t next;
    };

    static uint64_t dueCount(const Line& line, uint64_t elapsedNs);
    static uint64_t timeNs(const Line& line, uint64_t k);

    std::vector<Line> m_lines;
};

} // namespace klpxi_sim
