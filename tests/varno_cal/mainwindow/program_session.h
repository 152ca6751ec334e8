#pragma once

#include "sim_session.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class MainWindow;
class ZizedUziApplication;

namespace varno_test {

// One simulated board with a known name and serial number.
inline const char* const kOneBoard = R"(
[driver]
ApiVersion = 3.1.4

[BoardID0]
BoardName = VARNO-8851
SerialNumber = 88510017
)";

// The program's own start-up in this process: a private HOME, the simulator
// with the given configuration, and the given command-line options. The
// body runs inside the event loop with the window the program built; the
// loop ends after the body unless the body ended it already.
class ProgramSession {
public:
    explicit ProgramSession(const std::string& simConfig);
    ~ProgramSession();
    ProgramSession(const ProgramSession&) = delete;
    ProgramSession& operator=(const ProgramSession&) = delete;

    // The program's exit status; -2 when no window was found.
    int run(const std::vector<std::string>& options, const std::function<void(MainWindow&)>& body);
    // The program's start-up and event loop with nothing of the test's in
    // between: prepare runs once the Qt application exists, before the
    // start-up, e.g. to watch with a timer what the start-up shows.
    int runAsIs(const std::vector<std::string>& options, const std::function<void()>& prepare);

    // The program's application object while the body runs; null otherwise.
    ZizedUziApplication* application() const { return m_application; }
    const std::string& home() const { return m_home; }
    const SimSession& sim() const { return *m_sim; }
    // The first file of that name below HOME; empty when there is none.
    std::string findFile(const std::string& name) const;

private:
    std::string m_home;
    std::unique_ptr<SimSession> m_sim;
    ZizedUziApplication* m_application = nullptr;
};

} // namespace varno_test
