#pragma once

#include "board_checks.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace varno_test {

// One board behind the simulated backplane and the faults it gets ("@" in a
// rule stands for its board number; rules are separated by ";").
struct BackplaneBoard {
    uint32_t variant = 0;
    uint32_t firmware = 0x00010000;
    std::string rules;
};

struct BackplaneRun {
    int result = -1;
    std::vector<std::string> lines;
    // The BAR1 registers the run wrote, in order, as offset and value.
    std::vector<std::pair<uint32_t, uint32_t>> writes;
};

// Runs the sequence on every board at once, each on a thread of its own:
// every run lasts as long as the trigger-line routine's pacing (a second a
// call), so a table of boards takes no longer than one board. Board n is
// boards[n]. Sets error and returns nothing when the driver cannot be set
// up.
std::vector<BackplaneRun> runSideBySide(const std::vector<BackplaneBoard>& boards,
                                        int (BoardChecks::*sequence)(int), std::string& error);

// The lines without the pairs of the dynamic sub-steps that failed on the
// routine's fixed answer (a FAILED text and "Rec:0   Expected:0x08").
std::vector<std::string> withoutRoutinePairs(const std::vector<std::string>& lines, int& pairs);

// The BAR1 0x60 writes a run made and how often it moved the trigger-line
// pattern (0x00A6A5A4 to 0x30) on the way.
struct SelectionWrites {
    std::vector<uint32_t> selections;
    int patternMoves = 0;
};
SelectionWrites selectionWrites(const BackplaneRun& run);

// The selection value of setting k of a dynamic block.
constexpr uint32_t selection(uint32_t k)
{
    return 0x04804040 + (k << 16);
}

// A table's boards, run once side by side for every suite that reads them.
// Each suite calls runOnce() from its SetUpTestSuite.
template <typename Row, const std::vector<Row>& Rows, int (BoardChecks::*Sequence)(int)>
class TableRuns {
protected:
    static void runOnce()
    {
        if (!s_runs.empty() || !s_error.empty())
            return;
        std::vector<BackplaneBoard> boards;
        for (const Row& row : Rows)
            boards.push_back(row.board);
        s_runs = runSideBySide(boards, Sequence, s_error);
    }

    static inline std::vector<BackplaneRun> s_runs;
    static inline std::string s_error;
};

} // namespace varno_test
