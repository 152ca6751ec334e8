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
std::vector<std::string> withoutRoutinePairs(const std::vector<std::string>& lines,
                                             int& pairs);

} // namespace varno_test
