/*
 * Runs simulated boards through the parameter calls of the fixture's library and compares samples,
 * ring addresses and timing with values worked out here. A test starts the simulation from a
 * configuration text, starts the acquisition, asks for the number of available scans and the
 * address of the oldest, reads the ring memory directly and releases what it has used. Releasing
 * moves the read address on; scans that are not released pile up until the ring overflows, and
 * that error lasts until the next start. Ring sizes and rates are chosen so that a slow machine
 * causes no overflow except where one is wanted.
 */
#include "sim_fixture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

using std::chrono::steady_clock;

// Plain numeric parameter ids, passed to the same set and get calls as the KLPXI_ID names.
constexpr uint32_t kStart = 4;
constexpr uint32_t kStop = 5;
constexpr uint32_t kActSampleCount = 10;
constexpr uint32_t kUpdateParamAll = 16;
constexpr uint32_t kBufferStart = 32;
constexpr uint32_t kBufferEnd = 33;
constexpr uint32_t kBlockSize = 258;

class SimAcquisition : public SimFixture {
protected:
    // The scans [0, available) of a stopped board, copied out of its ring.
    std::vector<uint8_t> readAll(uint32_t board, int32_t& scans)
    {
        // The board has to be stopped, so that the count and the address belong together. Nothing
        // may have been released either: the oldest scan is then at the start of the ring, and one
        // memcpy covers them without crossing the end.
        scans = m_lib->geti32(board, KLPXI_ID_SCANS_AVAILABLE);
        const int32_t size = m_lib->geti32(board, KLPXI_ID_SCAN_BYTES);
        const int64_t address = m_lib->geti64(board, KLPXI_ID_NEXT_SCAN_ADDRESS);
        std::vector<uint8_t> data(static_cast<std::size_t>(scans) * size);
        std::memcpy(data.data(), reinterpret_cast<const void*>(address), data.size());
        return data;
    }
};

// Builds the value from the highest byte down, so the lowest address holds the lowest byte
// whatever the host's byte order: 01 02 00 00 gives 513, and four bytes of FF give -1.
int32_t word(const uint8_t* p)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | p[i];
    return static_cast<int32_t>(v);
}

// Undoes the scaling, rounds, and clamps to the signed range of `bits`. With 24 bits and a scale
// of 10 / 8388608, a value of 12 would be 10066330 and is held at 8388607.
int64_t expectedRaw(double value, double scale, double offset, int bits)
{
    const double limit = std::ldexp(1.0, bits - 1);
    return static_cast<int64_t>(std::fmin(std::fmax(std::round((value - offset) / scale), -limit),
                                          limit - 1));
}

// Board 0's ring holds 2 s, so that a loaded machine slow to stop it does
// not overflow it.
constexpr const char* kSignalConfig = R"(
[BoardID0]
MaxSampleRate = 1000000
BlockCount = 400
[BoardID0/AcqProp]
SampleRate = 200000
ResolutionAI = 24
[BoardID0/AI0]
Signal = sine
Amplitude = 7.5
Offset = 0.25
Period = 0.0003
Phase = 30
[BoardID0/AI1]
Signal = ramp
Start = -4
Stop = 6
Period = 0.00025
[BoardID0/AI2]
Signal = square
Amplitude = 3
Offset = -1
Period = 0.0002
Duty = 0.31
Phase = 45
[BoardID0/AI3]
Value = 12
[BoardID0/AI4]
Value = -1.5
scalevalue = 0.001
scaleoffset = 0.5
[BoardID0/CNT2]
Signal = ramp
Start = -3
Step = 7
[BoardID0/SubCNT2]
Value = 42
[BoardID0/BoardCNT0]
Signal = ramp
Start = 4294967290
[BoardID0/Discret3]
Pattern = 0110
Hold = 3
[BoardID0/Discret12]
Pattern = 1

[BoardID1]
MaxSampleRate = 1000000
[BoardID1/AcqProp]
SampleRate = 150000
ResolutionAI = 16
[BoardID1/AI0]
Signal = sine
Amplitude = 9
Period = 0.0001

[BoardID2]
MaxSampleRate = 1000000
[BoardID2/AcqProp]
SampleRate = 100000
ResolutionAI = 32
[BoardID2/AI0]
Signal = ramp
Start = 1
Stop = -1
Period = 0.001
)";

constexpr double kPi = 3.14159265358979323846;

TEST_F(SimAcquisition, ScansCarryTheDocumentedSignalValues)
{
    startSim(kSignalConfig);
    ASSERT_EQ(m_boardCount, 3);
    // Words in order: AI0..AI4, CNT2, SubCNT2, BoardCNT0, then the discrete
    // area (bits 0 to 12, padded to a word).
    EXPECT_EQ(m_lib->geti32(0, KLPXI_ID_SCAN_BYTES), 36);
    // One 16-bit sample still takes a four-byte scan, which is why board 1 is read below in steps
    // of four bytes.
    EXPECT_EQ(m_lib->geti32(1, KLPXI_ID_SCAN_BYTES), 4);
    EXPECT_EQ(m_lib->geti32(2, KLPXI_ID_SCAN_BYTES), 4);

    for (uint32_t b = 0; b < 3; ++b)
        ASSERT_EQ(m_lib->KeLoSetParam_i32(b, kStart, 0), KLPXI_OK);
    // Even the slowest board, at 100000 scans/s, writes about 300 scans in 3 ms, well above the
    // 100 demanded below.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    for (uint32_t b = 0; b < 3; ++b)
        ASSERT_EQ(m_lib->KeLoSetParam_i32(b, kStop, 0), KLPXI_OK);

    int32_t scans = 0;
    const std::vector<uint8_t> b0 = readAll(0, scans);
    ASSERT_GT(scans, 100);
    // The full scale of 10 spread over the 2^23 positive steps of a 24-bit sample.
    const double s24 = 10.0 / 8388608.0;
    for (int32_t n = 0; n < scans; ++n) {
        SCOPED_TRACE(n);
        const uint8_t* scan = &b0[static_cast<std::size_t>(n) * 36];
        const double t = n / 200000.0;
        // Places in the period are whole: the ramp's period is 50 scans,
        // the square wave's 40, shifted by 5 and high below 12.4.
        const double ai[] = {
            0.25 + 7.5 * std::sin(2 * kPi * (t / 0.0003 + 30 / 360.0)),
            -4 + (6 - -4) * ((n % 50) / 50.0),
            (n + 5) % 40 < 12.4 ? -1 + 3.0 : -1 - 3.0,
            12,
        };
        // AI3's constant 12 lies above full scale and so is expected at the clamped maximum. The
        // tolerance of one step allows for rounding differences between the two calculations.
        for (int i = 0; i < 4; ++i) {
            // A 24-bit sample fills the upper three bytes of its word.
            EXPECT_EQ(word(scan + 4 * i) & 0xFF, 0);
            EXPECT_NEAR(word(scan + 4 * i) >> 8, expectedRaw(ai[i], s24, 0, 24), 1) << "AI" << i;
        }
        // AI4 has its own scale and offset: (-1.5 - 0.5) / 0.001 = -2000, which is exact and needs
        // no tolerance.
        EXPECT_EQ(word(scan + 16) >> 8, -2000);
        EXPECT_EQ(word(scan + 20), static_cast<int32_t>(static_cast<uint32_t>(-3 + 7 * n)));
        EXPECT_EQ(word(scan + 24), 42);
        // The counter starts six below 2^32, so it wraps to 0 at scan 6; the sum has to be
        // unsigned to wrap in the same way.
        EXPECT_EQ(static_cast<uint32_t>(word(scan + 28)), 4294967290u + static_cast<uint32_t>(n));
        const uint32_t discrete = static_cast<uint32_t>(word(scan + 32));
        // Each pattern digit is held for three scans: bit 3 is low in scans 0 to 2, high in 3 to 8
        // and low in 9 to 11, then it repeats. Bit 12 has a one-digit pattern and stays set.
        EXPECT_EQ(discrete, (("0110"[(n / 3) % 4] == '1') ? 1u << 3 : 0u) | 1u << 12);
    }

    const std::vector<uint8_t> b1 = readAll(1, scans);
    ASSERT_GT(scans, 100);
    for (int32_t n = 0; n < scans; ++n) {
        const double v = 9 * std::sin(2 * kPi * ((n / 150000.0) / 0.0001));
        // The sample is in the two low bytes, and the cast to int16_t restores its sign.
        const auto raw = static_cast<int16_t>(b1[4 * n] | b1[4 * n + 1] << 8);
        EXPECT_NEAR(raw, expectedRaw(v, 10.0 / 32768, 0, 16), 1) << n;
    }
    const std::vector<uint8_t> b2 = readAll(2, scans);
    ASSERT_GT(scans, 100);
    for (int32_t n = 0; n < scans; ++n) {
        // At 100000 scans/s the period of 0.001 s is 100 scans, so the ramp falls from 1 through 0
        // at scan 50. A 32-bit sample fills its word and is compared without a shift.
        const double v = 1 + (-1 - 1) * ((n % 100) / 100.0);
        EXPECT_NEAR(word(&b2[4 * n]), expectedRaw(v, 10.0 / 2147483648.0, 0, 32), 1) << n;
    }
}

// A ring of 1000 scans that holds a second: a loaded machine that holds the
// reader back for a moment does not overflow it.
constexpr int kRingRate = 1000;
// 250 * 4 gives the 1000 scans. CNT0 counts up from 0 by one, so the second word of a scan is its
// index since the start, which lets a test recognise a lost, repeated or misplaced scan.
constexpr const char* kRingConfig = R"(
[BoardID0]
MaxSampleRate = 1000000
BlockSize = 250
BlockCount = 4
[BoardID0/AcqProp]
SampleRate = 1000
[BoardID0/CNT0]
Signal = ramp
Start = 0
Step = 1
[BoardID0/AI0]
Signal = sine
)";

TEST_F(SimAcquisition, ReadAddressStaysInsideTheBufferAndWrapsWithTheReleasedScans)
{
    startSim(kRingConfig);
    const int64_t start = m_lib->geti64(0, kBufferStart);
    const int64_t end = m_lib->geti64(0, kBufferEnd);
    const int32_t scanSize = m_lib->geti32(0, KLPXI_ID_SCAN_BYTES);
    ASSERT_EQ(scanSize, 8);
    ASSERT_EQ(end - start, 1000 * scanSize);
    ASSERT_EQ(m_lib->geti32(0, KLPXI_ID_BUFFER_BYTES), 1000 * scanSize);

    ASSERT_EQ(m_lib->KeLoSetParam_i32(0, kStart, 0), KLPXI_OK);
    int64_t released = 0;
    // Only a guard against hanging: at 1000 scans/s the 2500 scans take about 2.5 s.
    const auto until = steady_clock::now() + std::chrono::seconds(20);
    while (released < 2500 && steady_clock::now() < until) {
        const int32_t available = m_lib->geti32(0, KLPXI_ID_SCANS_AVAILABLE);
        ASSERT_LE(available, 1000);
        const int64_t address = m_lib->geti64(0, KLPXI_ID_NEXT_SCAN_ADDRESS);
        ASSERT_GE(address, start);
        ASSERT_LT(address, end);
        // The read address is the start plus the released scans modulo the ring: after 1003
        // releases it is three scans, or 24 bytes, past the start.
        ASSERT_EQ((address - start) / scanSize, released % 1000);
        if (available > 0) {
            // The counter of the oldest unread scan is its absolute index.
            const auto* scan = reinterpret_cast<const uint8_t*>(address);
            ASSERT_EQ(word(scan + 4), released);
            // Takes a little more than half of what is there, 4 of 7 for example, so that releases
            // usually leave scans behind and the address moves in uneven steps.
            const int32_t take = available > 1 ? available / 2 + 1 : 1;
            ASSERT_EQ(m_lib->KeLoSetParam_i32(0, KLPXI_ID_RELEASE_SCANS, take), KLPXI_OK);
            released += take;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The loop may also end on its time limit, and the address checks alone would then pass
    // without a wrap.
    EXPECT_GT(released, 1000) << "the read address never wrapped";
}

// The reader's way: take the newest block of the available scans straight
// out of the ring, in two parts where it straddles the end, then release
// everything available.
TEST_F(SimAcquisition, NewestBlockCopiedFromTheRingHoldsConsecutiveScans)
{
    startSim(kRingConfig);
    const int32_t block = 100;
    const int64_t bufferEnd = m_lib->geti64(0, kBufferEnd);
    const int32_t bufferSize = m_lib->geti32(0, KLPXI_ID_BUFFER_BYTES);
    const int32_t scanSize = m_lib->geti32(0, KLPXI_ID_SCAN_BYTES);
    // The scale is taken from the library, so the comparison follows the range the board is set
    // to.
    const double scale = std::stod(m_lib->getStruct("BoardID0/AI0", "scalevalue"));

    ASSERT_EQ(m_lib->KeLoSetParam_i32(0, kStart, 0), KLPXI_OK);
    int64_t released = 0;
    int blocks = 0;
    std::vector<uint8_t> copy(static_cast<std::size_t>(block) * scanSize);
    const auto until = steady_clock::now() + std::chrono::seconds(20);
    // A slow machine could release 2500 scans in a few large steps, so a minimum number of blocks
    // is asked for as well.
    while ((released < 2500 || blocks <= 5) && steady_clock::now() < until) {
        const int32_t available = m_lib->geti32(0, KLPXI_ID_SCANS_AVAILABLE);
        if (available < block) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // Skips the older scans. With the read address at scan 900 and 250 available, the block
        // starts 150 scans on, at 1050, which is past the end and becomes 50. The read address is
        // inside the ring and at most 1000 scans are available, so one subtraction is enough.
        int64_t s = m_lib->geti64(0, KLPXI_ID_NEXT_SCAN_ADDRESS) +
                    static_cast<int64_t>(available - block) * scanSize;
        if (s >= bufferEnd)
            s -= bufferSize;
        // The bytes left before the end, capped at the block. A block that starts 30 scans before
        // the end gives 240 bytes here and 560 from the start of the ring; otherwise the second
        // copy has length zero.
        const int64_t first = std::min<int64_t>(bufferEnd - s, copy.size());
        std::memcpy(copy.data(), reinterpret_cast<const void*>(s), first);
        std::memcpy(copy.data() + first, reinterpret_cast<const void*>(bufferEnd - bufferSize),
                    copy.size() - first);
        // The release comes after the copy, because released space may be overwritten at once.
        ASSERT_EQ(m_lib->KeLoSetParam_i32(0, KLPXI_ID_RELEASE_SCANS, available), KLPXI_OK);
        released += available;
        ++blocks;
        for (int32_t k = 0; k < block; ++k) {
            const uint8_t* scan = &copy[static_cast<std::size_t>(k) * scanSize];
            // The copied block ends with the last scan released, so its first index lies `block`
            // scans before that total.
            const int64_t n = released - block + k;
            ASSERT_EQ(word(scan + 4), n);
            // The section gives no period or amplitude; the expected defaults are an amplitude of
            // 1 and a period of 0.01 s, which is ten scans.
            const double v = std::sin(2 * kPi * ((static_cast<double>(n) / kRingRate) / 0.01));
            ASSERT_NEAR((word(scan) >> 8) * scale, v, scale);
        }
    }
    EXPECT_GT(released, 1000) << "the copies never straddled the end of the ring";
    EXPECT_GT(blocks, 5);
}

TEST_F(SimAcquisition, OverReleaseIsRefusedAndChangesNothing)
{
    startSim(kRingConfig);
    ASSERT_EQ(m_lib->KeLoSetParam_i32(0, kStart, 0), KLPXI_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Stopped so that the count stays fixed while the releases are tried.
    ASSERT_EQ(m_lib->KeLoSetParam_i32(0, kStop, 0), KLPXI_OK);
    const int32_t available = m_lib->geti32(0, KLPXI_ID_SCANS_AVAILABLE);
    const int64_t address = m_lib->geti64(0, KLPXI_ID_NEXT_SCAN_ADDRESS);
    ASSERT_GT(available, 0);

    struct Case {
        int32_t release;
        int32_t status;
        int32_t availableAfter;
    };
    // The order matters, as each row starts from what the one before left. The first three change
    // nothing, the fourth empties the ring, and after that even a single scan is too many.
    const Case cases[] = {
        {available + 1, KLPXI_ERR_RELEASE_TOO_MANY, available},
        {-1, KLPXI_ERR_INVALID_VALUE, available},
        {0, KLPXI_OK, available},
        {available, KLPXI_OK, 0},
        {1, KLPXI_ERR_RELEASE_TOO_MANY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.release);
        EXPECT_EQ(m_lib->KeLoSetParam_i32(0, KLPXI_ID_RELEASE_SCANS, c.release), c.status);
        EXPECT_EQ(m_lib->geti32(0, KLPXI_ID_SCANS_AVAILABLE), c.availableAfter);
    }
    // Only the accepted release may have moved the address, by eight bytes a scan. The few scans
    // written in 5 ms are far from the end of the ring, so the plain difference holds.
    EXPECT_EQ(m_lib->geti64(0, KLPXI_ID_NEXT_SCAN_ADDRESS) - address,
              static_cast<int64_t>(available) * 8);
}

TEST_F(SimAcquisition, OverflowIsReportedUntilTheAcquisitionRestarts)
{
    startSim(R"(
[BoardID0]
MaxSampleRate = 1000000
BlockSize = 20
BlockCount = 2
[BoardID0/AcqProp]
SampleRate = 100000
[BoardID0/CNT0]
Signal = ramp
)");
    ASSERT_EQ(m_lib->KeLoSetParam_i32(0, kStart, 0), KLPXI_OK);
    // 5 ms at 100000 scans/s is about 500 scans, many times what the ring of 40 can hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The -1 shows that a refused query leaves the caller's variable untouched.
    int32_t available = -1;
    int64_t address = -1;
    EXPECT_EQ(m_lib->geti32(0, KLPXI_ID_SCANS_AVAILABLE, available), KLPXI_ERR_BUFFER_OVERFLOW);
    EXPECT_EQ(available, -1);
    EXPECT_EQ(m_lib->geti64(0, KLPXI_ID_NEXT_SCAN_ADDRESS, address), KLPXI_ERR_BUFFER_OVERFLOW);
    EXPECT_EQ(m_lib->KeLoSetParam_i32(0, KLPXI_ID_RELEASE_SCANS, 1), KLPXI_ERR_BUFFER_OVERFLOW);
    ASSERT_EQ(m_lib->KeLoSetParam_i32(0, kStop, 0), KLPXI_OK);
    // Stopping does not clear the overflow; the start further down does.
    EXPECT_EQ(m_lib->geti32(0, KLPXI_ID_SCANS_AVAILABLE, available), KLPXI_ERR_BUFFER_OVERFLOW);

    // At 100 kHz the 40-scan ring fills again in 0.4 ms, less than a loaded
    // machine may take between two calls; at 100 Hz it takes 0.4 s.
    ASSERT_EQ(m_lib->KeLoSetParamStruct_str("BoardID0/AcqProp", "SampleRate", "100"), KLPXI_OK);
    ASSERT_EQ(m_lib->KeLoSetParam_i32(0, kStart, 0), KLPXI_OK);
    EXPECT_EQ(m_lib->geti32(0, KLPXI_ID_SCANS_AVAILABLE, available), KLPXI_OK);
    EXPECT_LE(available, 40);
}

TEST_F(SimAcquisition, BufferAddressStaysUntilTheGeometryChanges)
{
    startSim(kRingConfig);
    const int64_t first = m_lib->geti64(0, kBufferStart);
    ASSERT_NE(first, 0);
    // Updates, a start and a stop with the geometry unchanged have to keep the buffer where it is,
    // since readers hold raw addresses into it.
    for (uint32_t id : {kUpdateParamAll, uint32_t{KLPXI_ID_UPDATE_BUFFER}, kStart, kStop})
        ASSERT_EQ(m_lib->KeLoSetParam_i32(0, id, 0), KLPXI_OK) << id;
    EXPECT_EQ(m_lib->geti64(0, kBufferStart), first);

    // A new geometry is refused while scans are being written into the
    // buffer and taken once the acquisition has stopped.
    ASSERT_EQ(m_lib->KeLoSetParam_i32(0, kStart, 0), KLPXI_OK);
    // The new block size is accepted during the run but takes effect only with the buffer update,
    // so the size and address checked below are still the old ones.
    ASSERT_EQ(m_lib->KeLoSetParam_i32(0, kBlockSize, 100), KLPXI_OK);
    EXPECT_EQ(m_lib->KeLoSetParam_i32(0, KLPXI_ID_UPDATE_BUFFER, 0), KLPXI_ERR_ACQ_RUNNING);
    EXPECT_EQ(m_lib->KeLoSetParam_i32(0, kStart, 0), KLPXI_ERR_ACQ_RUNNING);
    EXPECT_EQ(m_lib->geti32(0, 50), 1) << "the refused start stopped the acquisition";
    EXPECT_EQ(m_lib->geti64(0, kBufferStart), first);
    EXPECT_EQ(m_lib->geti32(0, KLPXI_ID_BUFFER_BYTES), 1000 * 8);
    ASSERT_EQ(m_lib->KeLoSetParam_i32(0, kStop, 0), KLPXI_OK);
    EXPECT_EQ(m_lib->KeLoSetParam_i32(0, KLPXI_ID_UPDATE_BUFFER, 0), KLPXI_OK);
    const int64_t moved = m_lib->geti64(0, kBufferStart);
    EXPECT_NE(moved, first);
    // 100 scans a block times the unchanged four blocks, eight bytes each.
    EXPECT_EQ(m_lib->geti32(0, KLPXI_ID_BUFFER_BYTES), 400 * 8);
    EXPECT_EQ(m_lib->geti64(0, kBufferEnd) - moved, 400 * 8);
}

// A ring of 5 s, so that a loaded machine oversleeping the 20 ms cannot
// overflow it before the stop.
constexpr const char* kLongRingConfig = R"(
[BoardID0]
MaxSampleRate = 1000000
BlockSize = 250
BlockCount = 400
[BoardID0/AcqProp]
SampleRate = 20000
)";

TEST_F(SimAcquisition, ScansArriveAtTheSampleRateOnlyBetweenStartAndStop)
{
    startSim(kLongRingConfig);
    EXPECT_EQ(m_lib->geti32(0, KLPXI_ID_SCANS_AVAILABLE), 0);
    // Four times are taken because the exact moments of start and stop inside the calls are not
    // known. From `started` to `stopping` the board was surely running, and from `before` to
    // `after` lies the longest it can have run. The count has to fall between the two, at about
    // 400 scans for 20 ms.
    const auto before = steady_clock::now();
    ASSERT_EQ(m_lib->KeLoSetParam_i32(0, kStart, 0), KLPXI_OK);
    const auto started = steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto stopping = steady_clock::now();
    ASSERT_EQ(m_lib->KeLoSetParam_i32(0, kStop, 0), KLPXI_OK);
    const auto after = steady_clock::now();

    auto scansIn = [](steady_clock::duration d) {
        return std::chrono::duration<double>(d).count() * 20000;
    };
    const int32_t produced = m_lib->geti32(0, kActSampleCount);
    EXPECT_GE(produced, std::floor(scansIn(stopping - started)));
    EXPECT_LE(produced, std::ceil(scansIn(after - before)));
    EXPECT_EQ(m_lib->geti32(0, KLPXI_ID_SCANS_AVAILABLE), produced);
    // If the board were still running, these 2 ms would add about 40 scans.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(m_lib->geti32(0, KLPXI_ID_SCANS_AVAILABLE), produced);
}

// A square wave of amplitude 1 around 0 in AI0, and a counter that gives
// each scan's index. The default ring of 400,000 scans holds 2 s at the
// highest rate used: a loaded machine that is slow to see the 16,000 scans
// written does not overflow it.
std::string squareConfig(const char* rate, const char* period, const char* duty, const char* phase,
                         int blockSize = 1000, int blockCount = 400)
{
    // Rate, period, duty and phase go in as text, so the board gets exactly the decimals written
    // in the tables.
    return "[BoardID0]\nMaxSampleRate = 1000000\nBlockSize = " + std::to_string(blockSize) +
           "\nBlockCount = " + std::to_string(blockCount) +
           "\n[BoardID0/AcqProp]\nSampleRate = " + rate +
           "\n[BoardID0/AI0]\nSignal = square\nPeriod = " + period + "\nDuty = " + duty +
           "\nPhase = " + phase + "\n[BoardID0/CNT0]\nSignal = ramp\n";
}

// Every scan's place in the period is exact, so each block of 1000 scans
// holds the same number of high samples wherever the block starts.
TEST_F(SimAcquisition, SquareWaveHasTheSameHighCountInEveryBlock)
{
    struct Case {
        const char* rate;
        const char* period;
        const char* duty;
        const char* phase;
        int blocks;
        int highPerBlock;
    };
    // In the third row 100000 * 0.0004 gives 40 scans a period, a quarter of them high: 10 * 25
    // periods = 250 per block. Each row's period divides 1000 scans evenly, so the phase moves the
    // high samples without changing their number.
    const Case cases[] = {
        // The built-in board 0's AI2: an average of 1.25 in every block.
        {"10000", "0.02", "0.25", "0", 12, 250},
        {"100000", "0.001", "0.25", "0", 16, 250},
        {"100000", "0.0004", "0.25", "90", 16, 250},
        {"100000", "0.002", "0.7", "45", 16, 700},
        {"200000", "0.0025", "0.5", "90", 16, 500},
        {"100000", "0.0001", "0.1", "0", 16, 100},
        // 12.4 of every 40 scans: the 13 scans from 0 to 12 are high.
        {"100000", "0.0004", "0.31", "0", 16, 325},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rate) + " scans/s, period " + c.period + ", duty " + c.duty +
                     ", phase " + c.phase);
        startSim(squareConfig(c.rate, c.period, c.duty, c.phase));
        const int32_t scanSize = m_lib->geti32(0, KLPXI_ID_SCAN_BYTES);
        ASSERT_EQ(scanSize, 8);
        ASSERT_EQ(m_lib->KeLoSetParam_i32(0, kStart, 0), KLPXI_OK);
        const auto until = steady_clock::now() + std::chrono::seconds(20);
        // Waits for the number of scans produced and not for a fixed time, because a sleep could
        // end before enough of them are there.
        while (m_lib->geti32(0, kActSampleCount) < c.blocks * 1000 && steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(m_lib->KeLoSetParam_i32(0, kStop, 0), KLPXI_OK);
        int32_t scans = 0;
        const std::vector<uint8_t> data = readAll(0, scans);
        ASSERT_GE(scans, c.blocks * 1000);
        for (int b = 0; b < c.blocks; ++b) {
            int high = 0;
            for (int k = 0; k < 1000; ++k) {
                const uint8_t* scan = &data[static_cast<std::size_t>(b * 1000 + k) * scanSize];
                // The index check comes first: a count taken over a gap or a repeated scan would
                // mean nothing.
                ASSERT_EQ(word(scan + 4), b * 1000 + k);
                // The wave swings evenly around 0, so the sign alone tells high from low.
                high += word(scan) > 0 ? 1 : 0;
            }
            EXPECT_EQ(high, c.highPerBlock) << "block starting at scan " << b * 1000;
        }
        stopSim();
    }
}

// The same while the reader takes the scans out of the ring as they come:
// 7500 scans, so that the block from scan 7000 straddles the ring's end. At
// 5000 scans/s the ring holds 1.5 s, which no pause of a loaded machine
// between two reads outlasts; the period is 200 scans as at 100 kHz.
TEST_F(SimAcquisition, SquareWaveHighCountHoldsAcrossTheRingEnd)
{
    startSim(squareConfig("5000", "0.04", "0.25", "0", 250, 30));
    const int64_t bufferStart = m_lib->geti64(0, kBufferStart);
    const int64_t bufferEnd = m_lib->geti64(0, kBufferEnd);
    const int32_t scanSize = m_lib->geti32(0, KLPXI_ID_SCAN_BYTES);
    ASSERT_EQ(bufferEnd - bufferStart, 7500 * scanSize);

    constexpr int kBlocks = 16;
    std::vector<int> high(kBlocks, 0);
    int64_t released = 0;
    ASSERT_EQ(m_lib->KeLoSetParam_i32(0, kStart, 0), KLPXI_OK);
    const auto until = steady_clock::now() + std::chrono::seconds(20);
    while (released < kBlocks * 1000 && steady_clock::now() < until) {
        int32_t available = 0;
        // Uses the call that returns a status, so that an overflow is reported as such.
        ASSERT_EQ(m_lib->KeLoGetParam_i32(0, KLPXI_ID_SCANS_AVAILABLE, &available), KLPXI_OK)
            << "the ring overflowed";
        int64_t address = m_lib->geti64(0, KLPXI_ID_NEXT_SCAN_ADDRESS);
        // The address moves on with each scan and is brought back to the start when it reaches the
        // end, so one pass can cross the end without splitting the scans into two parts.
        for (int32_t k = 0; k < available; ++k, address += scanSize) {
            if (address >= bufferEnd)
                address = bufferStart;
            const auto* scan = reinterpret_cast<const uint8_t*>(address);
            const int64_t n = released + k;
            ASSERT_EQ(word(scan + 4), n);
            // The last pass may bring scans beyond the 16000 wanted. Their index is still checked,
            // but they are not counted, as `high` has no entry for them.
            if (n < kBlocks * 1000 && word(scan) > 0)
                ++high[static_cast<std::size_t>(n / 1000)];
        }
        ASSERT_EQ(m_lib->KeLoSetParam_i32(0, KLPXI_ID_RELEASE_SCANS, available), KLPXI_OK);
        released += available;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Stops here if time ran out, since blocks that were not filled would look like wrong counts.
    ASSERT_GE(released, kBlocks * 1000);
    for (int b = 0; b < kBlocks; ++b)
        EXPECT_EQ(high[static_cast<std::size_t>(b)], 250) << "block starting at scan " << b * 1000;
}

} // namespace
