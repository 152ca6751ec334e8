/*
 * Checks the text journal the simulator keeps of driver calls and how it shortens repetition. The
 * fixture points VARNO_SIM_JOURNAL at a file in its temporary directory before a test body loads
 * the library; tests then make calls and compare the file's lines. A call that repeats the
 * previous line is counted instead of written, and so is a repeating cycle of several reads, with
 * the count as a line of its own. The parameterised cases spell call sequences as letters, which
 * callLine turns into the expected lines.
 */
#include "sim_fixture.h"

#include <algorithm>

namespace {

class SimJournal : public SimFixture {
protected:
    // Splits the journal at newlines. Text after the last newline is dropped, so a half-written
    // line does not show up as an entry.
    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        std::string text = readFile(m_journal);
        std::size_t start = 0;
        for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            out.push_back(text.substr(start, nl - start));
        return out;
    }

    // Position of the first equal line. When there is none the test is marked failed but runs on,
    // and the result is all.size(), so callers check the range before they index with it.
    std::size_t indexOf(const std::vector<std::string>& all, const std::string& line)
    {
        const auto it = std::find(all.begin(), all.end(), line);
        EXPECT_NE(it, all.end()) << "no line: " << line;
        return static_cast<std::size_t>(it - all.begin());
    }

    // Declared before m_env, which is initialised from it; members are built in declaration order.
    // The base class has already created m_dir by then.
    std::string m_journal = m_dir.path() + "/journal.txt";
    ScopedEnv m_env{"VARNO_SIM_JOURNAL", m_journal};
};

TEST_F(SimJournal, RecordsEveryCallInOrderWithItsKeyArguments)
{
    // Loaded by hand rather than through startSim, because the first call here has to come before
    // KeLoDriverInit.
    m_lib = std::make_unique<SimLibrary>(KLPXI_SIM_LIBRARY);
    // The start-up order the program keeps, then a measurement start with
    // the slave before the master.
    ASSERT_EQ(m_lib->KeLoSetParamStruct_str("driver/api/config/xml", "AllowCachedMergeResult",
                                            "false"),
              0);
    ASSERT_EQ(m_lib->KeLoDriverInit(&m_boardCount), 0);
    ASSERT_EQ(m_lib->KeLoSetParam_i32(0, 1104, 0), 0);
    ASSERT_EQ(m_lib->KeLoSetParam_i32(0, 1106, 0), 0);
    ASSERT_EQ(m_lib->KeLoSetParam_i32(1, 4, 0), 0);
    ASSERT_EQ(m_lib->KeLoSetParam_i32(0, 4, 0), 0);
    char buffer[4] = "";
    // An unknown item with quotes in its name: the journal escapes the quotes with backslashes and
    // records the buffer size and the failing status.
    EXPECT_EQ(m_lib->KeLoGetParamStruct_str("BoardID0", "Scan\"Descriptor\"", buffer, 4),
              KLPXI_ERR_UNKNOWN_ITEM);
    int64_t address = 0;
    ASSERT_EQ(m_lib->KeLoGetParam_i64(1, 38, &address), 0);
    m_lib->KeLoErrorConstantToString(1794);
    ASSERT_EQ(m_lib->KeLoSetParam_i32(0, 1105, 0), 0);
    ASSERT_EQ(m_lib->KeLoDriverDeInit(), 0);

    // No two neighbouring lines are equal, so nothing is folded and the journal matches call for
    // call. Reads are logged without the value they returned, and KeLoErrorConstantToString
    // without a result.
    const std::vector<std::string> expected = {
        "KeLoSetParamStruct_str target=\"driver/api/config/xml\" item=\"AllowCachedMergeResult\" value=\"false\" -> 0",
        "KeLoDriverInit config=\"built-in\" -> 0 count=2",
        "KeLoSetParam_i32 board=0 id=1104 value=0 -> 0",
        "KeLoSetParam_i32 board=0 id=1106 value=0 -> 0",
        "KeLoSetParam_i32 board=1 id=4 value=0 -> 0",
        "KeLoSetParam_i32 board=0 id=4 value=0 -> 0",
        "KeLoGetParamStruct_str target=\"BoardID0\" item=\"Scan\\\"Descriptor\\\"\" size=4 -> 1007",
        "KeLoGetParam_i64 board=1 id=38 -> 0",
        "KeLoErrorConstantToString status=1794",
        "KeLoSetParam_i32 board=0 id=1105 value=0 -> 0",
        "KeLoDriverDeInit -> 0",
    };
    // Read before TearDown, whose stopSim calls KeLoDriverDeInit once more.
    EXPECT_EQ(lines(), expected);
}

TEST_F(SimJournal, CountsRepeatedCallsAndAppendsAcrossCycles)
{
    for (int cycle = 0; cycle < 2; ++cycle) {
        startSim();
        // Five equal reads give one line followed by "repeated 4": the count leaves out the call
        // that was written.
        for (int i = 0; i < 5; ++i)
            m_lib->geti32(0, KLPXI_ID_SCANS_AVAILABLE);
        stopSim();
    }
    const auto all = lines();
    const std::size_t first = indexOf(all, "KeLoGetParam_i32 board=0 id=37 -> 0");
    // Guards the two accesses below, also when indexOf found nothing.
    ASSERT_LT(first + 2, all.size());
    EXPECT_EQ(all[first + 1], "repeated 4");
    EXPECT_EQ(all[first + 2], "KeLoDriverDeInit -> 0");
    // One count per cycle: the second load appended to the file instead of starting it anew.
    EXPECT_EQ(std::count(all.begin(), all.end(), "repeated 4"), 2);
    EXPECT_EQ(std::count(all.begin(), all.end(), "KeLoDriverInit config=\"built-in\" -> 0 count=2"),
              2);
}

// Calls as letters: A to E read ids 10, 37, 40, 42 and 48 of board 0, F to J
// the same of board 1, S sets the block size of board 0. Any other expected
// line is written as it stands.
struct FoldCase {
    const char* name;
    const char* calls;
    std::vector<std::string> journal;
};

const int kFoldIds[] = {10, 37, 40, 42, 48};

// Expected text for one entry of FoldCase::journal. G, for example, is n = 6: 6 / 5 gives board 1
// and 6 % 5 gives index 1, id 37.
std::string callLine(const std::string& letterOrLine)
{
    // Longer entries such as "repeated 3" are already complete journal lines.
    if (letterOrLine.size() != 1)
        return letterOrLine;
    if (letterOrLine == "S")
        return "KeLoSetParam_i32 board=0 id=258 value=1000 -> 0";
    const int n = letterOrLine[0] - 'A';
    return "KeLoGetParam_i32 board=" + std::to_string(n / 5) +
           " id=" + std::to_string(kFoldIds[n % 5]) + " -> 0";
}

class SimJournalFolding : public SimJournal, public testing::WithParamInterface<FoldCase> {};

// Runs the calls of one case and compares what the journal holds between the marker and
// KeLoDriverDeInit. AFAFA gives A, F, "repeated 1 (last 2 lines)", A: the second turn is counted,
// and the unfinished third is written out when the driver closes. Cycles fold up to 8 lines long;
// a cycle of 9 is written in full each time.
TEST_P(SimJournalFolding, WritesACycleOnceAndCountsItsRepeats)
{
    startSim();
    // A call made nowhere else marks where the case begins.
    m_lib->KeLoErrorConstantToString(777);
    for (const char* c = GetParam().calls; *c; ++c) {
        const int n = *c - 'A';
        // S is tested first because its n does not stand for a board and id.
        if (*c == 'S')
            m_lib->KeLoSetParam_i32(0, 258, 1000);
        else
            m_lib->geti32(static_cast<uint32_t>(n / 5), static_cast<uint32_t>(kFoldIds[n % 5]));
    }
    stopSim();

    const auto all = lines();
    const std::size_t from = indexOf(all, "KeLoErrorConstantToString status=777") + 1;
    const std::size_t to = indexOf(all, "KeLoDriverDeInit -> 0");
    // Keeps the iterator range below valid. If the marker is missing, from is all.size() + 1,
    // which is beyond the largest possible to.
    ASSERT_LE(from, to);
    std::vector<std::string> expected;
    for (const std::string& entry : GetParam().journal)
        expected.push_back(callLine(entry));
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from),
                                       all.begin() + static_cast<std::ptrdiff_t>(to)),
              expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, SimJournalFolding,
    testing::Values(
        FoldCase{"OneCall", "AAAA", {"A", "repeated 3"}},
        FoldCase{"TwoBoardsInTurn", "AFAFAFAF", {"A", "F", "repeated 3 (last 2 lines)"}},
        FoldCase{"CycleBrokenAfterATurn", "ABCABCABD",
                 {"A", "B", "C", "repeated 1 (last 3 lines)", "A", "B", "D"}},
        FoldCase{"CycleBrokenBeforeATurn", "ABCABD", {"A", "B", "C", "A", "B", "D"}},
        FoldCase{"CycleUnfinishedAtDeInit", "AFAFA", {"A", "F", "repeated 1 (last 2 lines)", "A"}},
        // A count never takes in lines above an earlier count.
        FoldCase{"NoCycleOverACount", "AAABABAB",
                 {"A", "repeated 2", "B", "A", "repeated 1 (last 2 lines)", "B"}},
        FoldCase{"LongestCycle", "ABCDEFGHABCDEFGHABCDEFGH",
                 {"A", "B", "C", "D", "E", "F", "G", "H", "repeated 2 (last 8 lines)"}},
        FoldCase{"LongerCycleIsWrittenOut", "ABCDEFGHIABCDEFGHI",
                 {"A", "B", "C", "D", "E", "F", "G", "H", "I",
                  "A", "B", "C", "D", "E", "F", "G", "H", "I"}},
        // Sets stay countable: they never take part in a cycle.
        FoldCase{"SetsAreNoPartOfACycle", "ASASAS", {"A", "S", "A", "S", "A", "S"}},
        FoldCase{"SetRepeatedAtOnce", "SSSAA", {"S", "repeated 2", "A", "repeated 1"}}),
    [](const testing::TestParamInfo<FoldCase>& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
