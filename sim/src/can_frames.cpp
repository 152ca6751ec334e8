/*
 * Turns configured frame lines and an elapsed time into one time-ordered stream of CAN frames. No
 * state advances between calls: each read computes how many frames every line has sent by then,
 * and the line's next counter holds how far delivery has got. A new time base needs a restart, or
 * lines stay silent until the new time passes their old counters.
 */
#include "can_frames.h"

#include <cmath>
#include <cstring>

namespace klpxi_sim {

CanFrames::CanFrames(const BoardConfig& board)
{
    // The lines keep pointers into board.channels, so that config must outlive this object and its
    // channel and frame lists must stay unchanged.
    for (const ChannelConfig& c : board.channels)
        for (const CanFrameDef& f : c.frames)
            m_lines.push_back({&c, &f, 0});
}

void CanFrames::restart()
{
    for (Line& l : m_lines)
        l.next = 0;
}

uint64_t CanFrames::timeNs(const Line& line, uint64_t k)
{
    return static_cast<uint64_t>(std::llround(static_cast<double>(k) * line.def->period * 1e9));
}

uint64_t CanFrames::dueCount(const Line& line, uint64_t elapsedNs)
{
    // Frame 0 is due at time 0, hence the + 1: a period of 0.01 s and 25 ms elapsed give 2 + 1 = 3
    // frames.
    return static_cast<uint64_t>(
               std::floor(static_cast<double>(elapsedNs) / (line.def->period * 1e9))) +
           1;
}

uint32_t CanFrames::read(uint64_t elapsedNs, BOARD_CAN_FD_FRAME_NG* out, uint32_t max,
                         const PortFilter& enabled)
{
    std::vector<uint64_t> due(m_lines.size());
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        Line& l = m_lines[i];
        due[i] = dueCount(l, elapsedNs);
        // Frames of a disabled channel are skipped for good, so enabling it later delivers no old
        // ones.
        if (!enabled(*l.channel))
            l.next = due[i];
        else if (due[i] > l.next + kBacklog)
            l.next = due[i] - kBacklog;
    }

    uint32_t count = 0;
    while (count < max) {
        std::size_t best = m_lines.size();
        uint64_t bestTime = 0;
        for (std::size_t i = 0; i < m_lines.size(); ++i) {
            if (m_lines[i].next >= due[i])
                continue;
            const uint64_t t = timeNs(m_lines[i], m_lines[i].next);
            // On equal times the line configured first wins.
            if (best == m_lines.size() || t < bestTime) {
                best = i;
                bestTime = t;
            }
        }
        if (best == m_lines.size())
            break;
        Line& l = m_lines[best];
        BOARD_CAN_FD_FRAME_NG& f = out[count++];
        std::memset(&f, 0, sizeof f);
        f.frameType =
            l.channel->kind == ChannelKind::CANFD ? KLPXI_CAN_FRAME_FD : KLPXI_CAN_FRAME_CLASSIC;
        f.port = static_cast<uint8_t>(l.channel->number);
        f.flags = l.def->messageId > 0x7FF ? KLPXI_CAN_FLAG_EXTENDED_ID : 0;
        f.messageId = l.def->messageId;
        f.dataLength = static_cast<uint32_t>(l.def->data.size());
        f.timeStamp = bestTime;
        if (!l.def->data.empty())
            std::memcpy(f.data, l.def->data.data(), l.def->data.size());
        ++l.next;
    }
    return count;
}

} // namespace klpxi_sim
