#include "ctrl_handler.h"
#include "zizeduzi_application.h"

#include <clocale>
#include <csignal>

int main(int argc, char** argv)
{
    // Before anything that takes time: a quit signal from now on ends the
    // program through its quit sequence once that can run.
    CatchQuitSignals();
    // Output to a pipe whose reader is gone (a "| tee" ended by the same
    // Ctrl-C) fails its write instead of killing the server mid-shut-down.
    std::signal(SIGPIPE, SIG_IGN);
    // Past a file-size limit (a quota) a write then fails as on a full disk,
    // which the log and the files handle, instead of killing the server.
    std::signal(SIGXFSZ, SIG_IGN);
    ZizedUziApplication application(argc, argv);
    // After the Qt application exists, which sets the locale from the
    // environment.
    std::setlocale(LC_NUMERIC, "C");
    return application.run(argc, argv);
}
