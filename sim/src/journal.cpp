#include "journal.h"

#include <algorithm>
#include <cstdlib>

namespace klpxi_sim {

namespace {

bool foldsInCycles(const std::string& line)
{
    return line.rfind("KeLoGetParam_i32 ", 0) == 0 || line.rfind("KeLoGetParam_i64 ", 0) == 0;
}

} // namespace

Journal::~Journal()
{
    close();
}

void Journal::write(const std::string& line)
{
    if (!m_opened) {
        m_opened = true;
        const char* path = std::getenv("VARNO_SIM_JOURNAL");
        if (path && *path)
            m_file = std::fopen(path, "a");
    }
    if (!m_file)
        return;
    if (m_cycle > 0) {
        const std::string& expected = m_recent[m_recent.size() - m_cycle + m_pending.size()];
        if (line == expected) {
            m_pending.push_back(line);
            if (m_pending.size() == m_cycle) {
                ++m_repeats;
                m_pending.clear();
            }
            return;
        }
        breakCycle();
    }
    // The shortest cycle whose first call this line repeats; it folds only
    // once the whole cycle has come again. Cycles of several calls are made
    // of numeric reads alone: those are what a measurement polls, while
    // every set, string read and other call stays on a line of its own, to
    // be found and counted.
    const std::size_t longest =
        foldsInCycles(line) ? m_recent.size() : std::min<std::size_t>(1, m_recent.size());
    for (std::size_t k = 1; k <= longest; ++k) {
        if (k > 1 && !foldsInCycles(m_recent[m_recent.size() - k + 1]))
            break;
        if (m_recent[m_recent.size() - k] == line) {
            m_cycle = k;
            m_pending.push_back(line);
            if (k == 1) {
                ++m_repeats;
                m_pending.clear();
            }
            return;
        }
    }
    writeLine(line);
}

void Journal::writeLine(const std::string& line)
{
    std::fprintf(m_file, "%s\n", line.c_str());
    std::fflush(m_file);
    m_recent.push_back(line);
    if (m_recent.size() > kMaxCycle)
        m_recent.pop_front();
}

void Journal::breakCycle()
{
    if (m_repeats > 0) {
        if (m_cycle == 1)
            std::fprintf(m_file, "repeated %llu\n", static_cast<unsigned long long>(m_repeats));
        else
            std::fprintf(m_file, "repeated %llu (last %zu lines)\n",
                         static_cast<unsigned long long>(m_repeats), m_cycle);
        m_recent.clear();
    }
    m_cycle = 0;
    m_repeats = 0;
    // A cycle begun but broken: its calls are written as they came.
    std::vector<std::string> pending;
    pending.swap(m_pending);
    for (const std::string& line : pending)
        writeLine(line);
}

void Journal::close()
{
    if (m_file) {
        breakCycle();
        std::fclose(m_file);
    }
    m_file = nullptr;
    m_opened = false;
    m_recent.clear();
    m_cycle = 0;
    m_pending.clear();
    m_repeats = 0;
}

std::string Journal::quote(const char* text)
{
    if (!text)
        return "(null)";
    constexpr std::size_t kMax = 120;
    std::string out = "\"";
    std::size_t n = 0;
    for (const char* p = text; *p; ++p, ++n) {
        if (n == kMax) {
            out += "...";
            break;
        }
        // clang-format off
        switch (*p) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += *p; break;
        }
        // clang-format on
    }
    return out + "\"";
}

} // namespace klpxi_sim
