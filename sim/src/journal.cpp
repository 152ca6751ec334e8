#include "journal.h"

#include <cstdlib>

namespace klpxi_sim {

Journal::~Journal() { close(); }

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
    if (line == m_last) {
        ++m_repeats;
        return;
    }
    flushRepeats();
    std::fprintf(m_file, "%s\n", line.c_str());
    std::fflush(m_file);
    m_last = line;
}

void Journal::flushRepeats()
{
    if (m_repeats > 0 && m_file)
        std::fprintf(m_file, "repeated %llu\n", static_cast<unsigned long long>(m_repeats));
    m_repeats = 0;
}

void Journal::close()
{
    if (m_file) {
        flushRepeats();
        std::fclose(m_file);
    }
    m_file = nullptr;
    m_opened = false;
    m_last.clear();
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
        switch (*p) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += *p; break;
        }
    }
    return out + "\"";
}

} // namespace klpxi_sim
