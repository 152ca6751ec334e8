#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace klpxi_sim {

// The optional call journal: one line per call, appended to the file named
// by VARNO_SIM_JOURNAL. The variable is read at the first call after the
// library is loaded or the driver de-initialised. A call that repeats the
// previous line exactly is counted instead, and the count is written as
// "repeated <n>" before the next different line.
class Journal {
public:
    ~Journal();

    void write(const std::string& line);
    // Ends the current file; the next write reads the variable again.
    void close();

    // A text argument as it appears in a line: quoted, with backslash,
    // quote and control characters escaped, cut after 120 characters.
    static std::string quote(const char* text);

private:
    void flushRepeats();

    std::FILE* m_file = nullptr;
    bool m_opened = false;
    std::string m_last;
    uint64_t m_repeats = 0;
};

} // namespace klpxi_sim
