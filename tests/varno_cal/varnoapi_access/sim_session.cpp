/*
 * Gives a test its own folder under the system's temporary path and points the simulator at it
 * through two environment variables. The destructor takes both back before it deletes the folder.
 * The variables belong to the whole process, so a second live session would redirect the first.
 * The journal queries read the file afresh, so they also see calls made since the last query.
 */
#include "sim_session.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace varno_test {

namespace {

bool containsAll(const std::string& line, const std::vector<std::string>& parts)
{
    for (const std::string& p : parts)
        if (line.find(p) == std::string::npos)
            return false;
    return true;
}

} // namespace

SimSession::SimSession(const std::string& config)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "varno_sim_XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so the pattern is copied to m_dir only
    // afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    m_dir = pattern;
    setenv("VARNO_SIM_JOURNAL", (m_dir + "/journal.txt").c_str(), 1);
    if (config.empty()) {
        unsetenv("VARNO_SIM_CONFIG");
    } else {
        const std::string path = m_dir + "/sim.ini";
        // The temporary stream closes at the end of this statement, so the file is written out
        // before the variable names it.
        std::ofstream(path, std::ios::binary) << config;
        setenv("VARNO_SIM_CONFIG", path.c_str(), 1);
    }
}

SimSession::~SimSession()
{
    unsetenv("VARNO_SIM_JOURNAL");
    unsetenv("VARNO_SIM_CONFIG");
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

std::vector<std::string> SimSession::journal() const
{
    std::vector<std::string> lines;
    std::ifstream in(m_dir + "/journal.txt");
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> SimSession::journalLines(const std::vector<std::string>& parts) const
{
    std::vector<std::string> out;
    for (const std::string& line : journal())
        if (containsAll(line, parts))
            out.push_back(line);
    return out;
}

int SimSession::journalIndex(const std::vector<std::string>& parts) const
{
    const std::vector<std::string> lines = journal();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (containsAll(lines[i], parts))
            return static_cast<int>(i);
    return -1;
}

} // namespace varno_test
