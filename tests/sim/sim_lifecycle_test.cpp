/*
 * Runs the simulated driver libraries through repeated load, init, de-init and unload, and through
 * calls from several threads. One helper walks a whole session, from a fault rule set before init
 * to de-init, and the first test repeats it on both libraries. The second test changes settings,
 * shuts the driver down and expects the defaults after a new init. The third shares one started
 * driver between a draining reader and three writers.
 */
#include "sim_fixture.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class SimLifecycle : public SimFixture {};

// One pass over everything that allocates inside the driver.
void exercise(SimLibrary& lib)
{
    int32_t count = 0;
    // The rule goes in before init and names KeLoReadCAN, while this pass reads through
    // KeLoReadCANNg, so it is stored without making a later call fail.
    ASSERT_EQ(lib.KeLoSetParamStruct_str("sim", "Fault", "status entry=KeLoReadCAN code=3"), 0);
    ASSERT_EQ(lib.KeLoDriverInit(&count), KLPXI_OK);
    // Opening with 1104 has to come before the reset with 1106, which a closed board refuses.
    ASSERT_EQ(lib.KeLoSetParam_i32(0, 1104, 0), KLPXI_OK);
    ASSERT_EQ(lib.KeLoSetParam_i32(0, 1106, 0), KLPXI_OK);
    // The default ring of 64,000 scans holds 3.2 s at this rate: a loaded
    // machine that pauses between the start and the release does not overrun it.
    ASSERT_EQ(lib.KeLoSetParamStruct_str("BoardID0/AcqProp", "SampleRate", "20000"), KLPXI_OK);
    for (uint32_t b = 0; b < static_cast<uint32_t>(count); ++b)
        ASSERT_EQ(lib.KeLoSetParam_i32(b, 4, 0), KLPXI_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const int32_t available = lib.geti32(0, KLPXI_ID_SCANS_AVAILABLE);
    lib.geti64(0, KLPXI_ID_NEXT_SCAN_ADDRESS);
    EXPECT_EQ(lib.KeLoSetParam_i32(0, KLPXI_ID_RELEASE_SCANS, available), KLPXI_OK);
    BOARD_CAN_FD_FRAME_NG frames[8];
    int32_t n = 0;
    EXPECT_EQ(lib.KeLoReadCANNg(0, frames, 8, &n), KLPXI_OK);
    EXPECT_FALSE(lib.getStruct("BoardID0", "ScanDescriptor_v2").empty());
    EXPECT_FALSE(lib.getXml("BoardId0/boardproperties", "ChannelProperties").empty());
    // 424242 is no known status, so the call has to build a numbered text; the result itself is
    // not checked.
    lib.KeLoErrorConstantToString(424242);
    ASSERT_EQ(lib.KeLoSetParam_i32(0, 1105, 0), KLPXI_OK);
    ASSERT_EQ(lib.KeLoDriverDeInit(), KLPXI_OK);
}

TEST_F(SimLifecycle, RepeatedLoadInitDeInitUnloadCyclesAreClean)
{
    unsetenv("VARNO_SIM_CONFIG");
    for (const char* path : {KLPXI_SIM_LIBRARY, KLPXI_SIM_NET_LIBRARY}) {
        for (int cycle = 0; cycle < 5; ++cycle) {
            SCOPED_TRACE(testing::Message() << path << " cycle " << cycle);
            // The object lives for one turn of the loop, so each cycle starts with a new one: 2
            // libraries, 5 cycles and 2 passes make 20 sessions.
            SimLibrary lib(path);
            ASSERT_TRUE(lib.loaded());
            exercise(lib);
            // A second init/de-init within the same load starts afresh too.
            exercise(lib);
        }
    }
}

TEST_F(SimLifecycle, DeInitForgetsEverythingThatWasSet)
{
    startSim();
    ASSERT_EQ(m_lib->KeLoSetParamStruct_str("driver/api/config/thread", "Enabled", "true"), 0);
    ASSERT_EQ(m_lib->KeLoSetParamStruct_str("BoardID0/AI0", "scalevalue", "2"), 0);
    ASSERT_EQ(m_lib->KeLoSetParam_i32(0, 258, 77), 0);
    // If this rule and the next outlived de-init, the new init would report 1 board instead of 2
    // and the read of 258 would fail with 9.
    ASSERT_EQ(fault("boardcount value=1"), 0);
    ASSERT_EQ(fault("status entry=KeLoGetParam_i32 code=9"), 0);
    ASSERT_EQ(m_lib->KeLoDriverDeInit(), 0);

    int32_t count = 0;
    ASSERT_EQ(m_lib->KeLoDriverInit(&count), 0);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(m_lib->KeLoSetParam_i32(0, 1104, 0), 0);
    EXPECT_EQ(m_lib->getStruct("driver/api/config/thread", "Enabled"), "false");
    EXPECT_EQ(m_lib->getStruct("BoardID0/AI0", "scalevalue"), "1.1920928955078125e-06");
    EXPECT_EQ(m_lib->geti32(0, 258), 1000);
    EXPECT_EQ(m_lib->getStruct("sim", "Fault"), "");
}

TEST_F(SimLifecycle, CallsFromSeveralThreadsAtOnceStayConsistent)
{
    startSim();
    // The default ring of 64,000 scans holds 6.4 s at this rate: a loaded
    // machine that holds the drainer back for a moment does not overrun it.
    ASSERT_EQ(m_lib->KeLoSetParamStruct_str("BoardID0/AcqProp", "SampleRate", "10000"), 0);
    ASSERT_EQ(m_lib->KeLoSetParam_i32(0, 4, 0), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // A reader that drains the ring like the measurement thread does.
    threads.emplace_back([&] {
        while (!stop) {
            int32_t available = 0;
            if (m_lib->KeLoGetParam_i32(0, KLPXI_ID_SCANS_AVAILABLE, &available) != 0 ||
                m_lib->KeLoSetParam_i32(0, KLPXI_ID_RELEASE_SCANS, available) != 0)
                ++failures;
        }
    });
    // Writers 0 and 2 both set AI0 while writer 1 sets AI1, so two threads compete for one item. t
    // is captured by value because the loop goes on changing it.
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            const std::string value = std::to_string(t);
            const std::string target = "BoardID1/AI" + std::to_string(t % 2);
            for (int i = 0; i < 200; ++i) {
                std::string text;
                if (m_lib->KeLoSetParamStruct_str(target.c_str(), "scaleoffset", value.c_str()) !=
                        0 ||
                    m_lib->getStruct("BoardID0", "BoardProperties", text) != 0 || text.empty())
                    ++failures;
                int32_t v = 0;
                if (m_lib->KeLoGetParam_i32(1, 42, &v) != 0 || v != 16)
                    ++failures;
            }
        });
    // The writers end by themselves, but the reader in threads[0] loops until stop is set, so
    // joining it first would hang.
    for (std::size_t i = 1; i < threads.size(); ++i)
        threads[i].join();
    stop = true;
    threads[0].join();
    EXPECT_EQ(failures, 0);
}

} // namespace
