/*
 * Checks how CAN frames arrive from the simulated board: record layout, time order, delivery in
 * portions, port switching and refused calls. A test starts the simulation with kCanConfig, lets
 * frames accumulate in runFor and fetches them with read, which removes what it returns from the
 * board's queue. Port settings are written before the run, and reading follows its end, so the set
 * of frames no longer grows while it is examined.
 */
#include "sim_fixture.h"

#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

namespace {

// The layout test reads fields at these fixed byte positions, so a changed struct must fail here
// at compile time. A 64-byte payload from byte 36 ends at byte 100, inside the 104 bytes of the
// record.
static_assert(sizeof(BOARD_CAN_FD_FRAME_NG) == 104, "record size");
static_assert(offsetof(BOARD_CAN_FD_FRAME_NG, port) == 1, "port at byte 1");
static_assert(offsetof(BOARD_CAN_FD_FRAME_NG, messageId) == 4, "id at byte 4");
static_assert(offsetof(BOARD_CAN_FD_FRAME_NG, dataLength) == 8, "length at byte 8");
static_assert(offsetof(BOARD_CAN_FD_FRAME_NG, data) == 36, "data from byte 36");

class SimCan : public SimFixture {
protected:
    std::vector<BOARD_CAN_FD_FRAME_NG> read(uint32_t board, uint32_t max)
    {
        std::vector<BOARD_CAN_FD_FRAME_NG> frames(max);
        int32_t count = -1;
        EXPECT_EQ(m_lib->KeLoReadCANNg(board, frames.data(), max, &count), KLPXI_OK);
        frames.resize(static_cast<std::size_t>(count));
        return frames;
    }

    // The sleep lasts at least the given time, so callers can rely on a minimum number of frames
    // but no maximum. A failed ASSERT_EQ leaves only this helper, not the calling test.
    void runFor(std::chrono::milliseconds time)
    {
        ASSERT_EQ(m_lib->KeLoSetParam_i32(0, 4, 0), KLPXI_OK);
        std::this_thread::sleep_for(time);
        ASSERT_EQ(m_lib->KeLoSetParam_i32(0, 5, 0), KLPXI_OK);
    }
};

constexpr const char* kCanConfig = R"(
[BoardID0]
[BoardID0/CAN0]
Frame = 0x123 0.001 11 22
[BoardID0/CAN1]
used = False
Frame = 0x200 0.001 01
[BoardID0/CANFD2]
Frame = 0x18FF0001 0.0015 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F
)";

TEST_F(SimCan, FramesOfUsedPortsArriveInTimeOrderInTheRecordLayout)
{
    startSim(kCanConfig);
    runFor(std::chrono::milliseconds(10));
    const auto frames = read(0, 2048);

    std::size_t can0 = 0;
    std::size_t canfd2 = 0;
    uint64_t last = 0;
    for (const BOARD_CAN_FD_FRAME_NG& f : frames) {
        const auto* raw = reinterpret_cast<const uint8_t*>(&f);
        EXPECT_GE(f.timeStamp, last);
        last = f.timeStamp;
        uint32_t id = 0;
        uint32_t length = 0;
        std::memcpy(&id, raw + 4, 4);
        std::memcpy(&length, raw + 8, 4);
        if (raw[1] == 0) {
            EXPECT_EQ(raw[0], KLPXI_CAN_FRAME_CLASSIC);
            EXPECT_EQ(id, 0x123u);
            EXPECT_EQ(length, 2u);
            EXPECT_EQ(raw[36], 0x11);
            EXPECT_EQ(raw[37], 0x22);
            EXPECT_EQ(raw[38], 0);
            // Time stamps count nanoseconds: the period of 0.001 s gives 1000000 per frame, so the
            // fourth frame, with can0 at 3, carries 3000000.
            EXPECT_EQ(f.timeStamp, can0 * 1000000u);
            ++can0;
        } else {
            // Every port other than 0 reaches this branch, so a frame from CAN1 fails here.
            EXPECT_EQ(raw[1], 2);
            EXPECT_EQ(raw[0], KLPXI_CAN_FRAME_FD);
            EXPECT_EQ(id, 0x18FF0001u);
            EXPECT_EQ(f.flags & KLPXI_CAN_FLAG_EXTENDED_ID, KLPXI_CAN_FLAG_EXTENDED_ID);
            EXPECT_EQ(length, 64u);
            EXPECT_EQ(raw[36 + 63], 0x3F);
            EXPECT_EQ(f.timeStamp, canfd2 * 1500000u);
            ++canfd2;
        }
    }
    // Frame k is sent at k periods: 0 ms, 1 ms, ... within at least 10 ms.
    EXPECT_GE(can0, 11u);
    // 10 ms / 1.5 ms is 6.67, so frames 0 to 6 are due, which makes seven.
    EXPECT_GE(canfd2, 7u);
    EXPECT_EQ(can0 + canfd2, frames.size()) << "a frame of the unused port CAN1 arrived";
    EXPECT_TRUE(read(0, 2048).empty()) << "frames are delivered once";
}

TEST_F(SimCan, ReadDeliversAtMostMaxAndKeepsTheRestInOrder)
{
    startSim(kCanConfig);
    runFor(std::chrono::milliseconds(6));
    const auto first = read(0, 3);
    ASSERT_EQ(first.size(), 3u);
    const auto rest = read(0, 2048);
    ASSERT_FALSE(rest.empty());
    EXPECT_GE(rest.front().timeStamp, first.back().timeStamp);
    // Both used ports send their first frame at 0; the third frame is CAN0's at 1 ms, ahead of
    // CANFD2's at 1.5 ms.
    EXPECT_EQ(first[0].timeStamp, 0u);
    EXPECT_EQ(first[1].timeStamp, 0u);
    EXPECT_EQ(first[2].timeStamp, 1000000u);
}

TEST_F(SimCan, EnablingAPortDeliversItsFramesFromThenOn)
{
    startSim(kCanConfig);
    ASSERT_EQ(m_lib->KeLoSetParamStruct_str("BoardID0/CAN1", "used", "true"), KLPXI_OK);
    ASSERT_EQ(m_lib->KeLoSetParamStruct_str("BoardID0/CANFD2", "used", "False"), KLPXI_OK);
    runFor(std::chrono::milliseconds(3));
    std::size_t ports[3] = {};
    for (const auto& f : read(0, 2048))
        ++ports[f.port];
    EXPECT_GT(ports[0], 0u);
    EXPECT_GT(ports[1], 0u);
    EXPECT_EQ(ports[2], 0u);
}

TEST_F(SimCan, NothingArrivesBeforeTheFirstStartOrFromBadCalls)
{
    startSim(kCanConfig);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(read(0, 16).empty());

    BOARD_CAN_FD_FRAME_NG frame;
    // Refused calls must leave this 7 in place. Board 1 is invalid because the configuration has
    // only BoardID0.
    int32_t count = 7;
    EXPECT_EQ(m_lib->KeLoReadCANNg(0, &frame, 1, nullptr), KLPXI_ERR_NULL_POINTER);
    EXPECT_EQ(m_lib->KeLoReadCANNg(0, nullptr, 1, &count), KLPXI_ERR_NULL_POINTER);
    EXPECT_EQ(m_lib->KeLoReadCANNg(1, &frame, 1, &count), KLPXI_ERR_INVALID_BOARD);
    EXPECT_EQ(count, 7);
    ASSERT_EQ(m_lib->KeLoSetParam_i32(0, 1105, 0), KLPXI_OK);
    EXPECT_EQ(m_lib->KeLoReadCANNg(0, &frame, 1, &count), KLPXI_ERR_BOARD_NOT_OPEN);
}

} // namespace
