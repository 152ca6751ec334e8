/*
 * Runs the complete program inside the test process, with a temporary home folder and a simulated
 * driver. The constructor prepares both before an application exists; run() then wraps runAsIs()
 * and schedules the test's code for the moment the event loop starts. Files written by the program
 * can be found until the destructor removes the folder.
 */
#include "program_session.h"

#include "main_window.h"
#include "zizeduzi_application.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace varno_test {

ProgramSession::ProgramSession(const std::string& simConfig)
{
    std::string pattern =
        (std::filesystem::temp_directory_path() / "varno_window_home_XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the path is valid only after this call.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary HOME");
    m_home = pattern;
    // Parallel tests must never share or touch the user's settings.
    setenv("HOME", m_home.c_str(), 1);
    // If set, this variable would take precedence over HOME for the settings.
    unsetenv("XDG_CONFIG_HOME");
    m_sim = std::make_unique<SimSession>(simConfig);
}

ProgramSession::~ProgramSession()
{
    m_sim.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_home, ignored);
}

int ProgramSession::run(const std::vector<std::string>& options,
                        const std::function<void(MainWindow&)>& body)
{
    bool found = false;
    const int status = runAsIs(options, [&] {
        // The timer needs the application object, which runAsIs() creates before it calls this.
        QTimer::singleShot(0, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* window = qobject_cast<MainWindow*>(widget)) {
                    found = true;
                    body(*window);
                    break;
                }
            }
            QCoreApplication::quit();
        });
    });
    // -2 marks a run in which no main window was found.
    return found ? status : -2;
}

int ProgramSession::runAsIs(const std::vector<std::string>& options,
                            const std::function<void()>& prepare)
{
    std::vector<std::string> args{"varno_cal"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // The pointers refer into args, which must not change from here on; argc leaves out the
    // closing null.
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());

    ZizedUziApplication application(argc, argv.data());
    prepare();
    m_application = &application;
    const int status = application.run(argc, argv.data());
    m_application = nullptr;
    return status;
}

std::string ProgramSession::findFile(const std::string& name) const
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_home, ignored))
        if (entry.path().filename() == name)
            return entry.path().string();
    return std::string();
}

} // namespace varno_test
