#pragma once

#include <string>
#include <vector>

namespace varno_test {

// One test's view of the simulated driver: a private temporary folder, the
// call journal in it (VARNO_SIM_JOURNAL) and, when given, a configuration
// file in it (VARNO_SIM_CONFIG). Create it before the library is loaded:
// the simulator reads the journal variable at its first call after a load.
class SimSession {
public:
    explicit SimSession(const std::string& config = std::string());
    ~SimSession();
    SimSession(const SimSession&) = delete;
    SimSession& operator=(const SimSession&) = delete;

    std::vector<std::string> journal() const;
    // Journal lines that contain every one of the given texts.
    std::vector<std::string> journalLines(const std::vector<std::string>& parts) const;
    // Position of the first journal line that contains every text; -1 when
    // there is none.
    int journalIndex(const std::vector<std::string>& parts) const;

private:
    std::string m_dir;
};

} // namespace varno_test
