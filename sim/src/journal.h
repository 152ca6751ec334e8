#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace klpxi_sim {

// The optional call journal: one line per call, appended to the file named
// by VARNO_SIM_JOURNAL. The variable is read at the first call after the
// library is loaded or the driver de-initialised.
//
// Repeating calls are counted instead of written: "repeated <n>" after the
// line of a single repeating call, "repeated <n> (last <k> lines)" after a
// cycle of k numeric reads, written before the next call that breaks the
// cycle (or at close). A measurement polls a few ids of a few boards in
// turn; without this the journal grows by megabytes a second.
class Journal {
public:
    // The longest cycle that folds.
    static constexpr std::size_t kMaxCycle = 8;

    ~Journal();

    void write(const std::string& line);
    // Ends the current file; the next write reads the variable again.
    void close();

    // A text argument as it appears in a line: quoted, with backslash,
    // quote and control characters escaped, cut after 120 characters.
    static std::string quote(const char* text);

private:
    void writeLine(const std::string& line);
    // Writes the count of a folded cycle and the calls of a cycle begun but
    // not completed, and forgets the cycle.
    void breakCycle();

    std::FILE* m_file = nullptr;
    bool m_opened = false;
    // The last lines written since the last count: a cycle never reaches
    // back over a count line, so every count names lines right above it.
    std::deque<std::string> m_recent;
    std::size_t m_cycle = 0;            // length of the cycle being matched, 0 for none
    std::vector<std::string> m_pending; // calls matching the cycle's start so far
    uint64_t m_repeats = 0;
};

} // namespace klpxi_sim
