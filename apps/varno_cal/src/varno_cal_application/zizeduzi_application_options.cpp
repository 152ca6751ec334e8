/*
 * Turns the command line into stored settings and the settings into the data model.
 * preparePlatform runs before the Qt application exists and picks a Qt platform that can start
 * without a display. processCommandLine then parses the same arguments again and writes them to
 * the settings, from which processIniFile fills the port, baud rate and server flag. An option
 * therefore reaches the data model only if processCommandLine runs before processIniFile.
 * startedWithoutDisplay carries the finding of the first step to the second.
 */
#include "zizeduzi_application.h"

#include "main_window.h"
#include "process_services.h"
#include "varno_cal_log.h"

#include <QMessageBox>

#include <boost/program_options.hpp>

#include <cstdlib>
#include <iostream>
#include <sstream>

namespace po = boost::program_options;

namespace {

// Set before the Qt application exists: no display and no platform chosen,
// so the program runs as in command-line mode.
bool startedWithoutDisplay = false;

// Built in one place because both parses and the help text must agree on the options.
po::options_description optionTable()
{
    po::options_description options("VARNO_CAL command line arguments");
    // clang-format off
    options.add_options()
        ("help,h", "Produces this help message")
        ("keep_console,k", po::bool_switch()->default_value(false),
         "Keep console alive even if using GUI")
        ("command_line,c", po::bool_switch()->default_value(false),
         "Starts VARNO_CAL in command line mode (no GUI)")
        ("skip_ini_file,i", po::bool_switch()->default_value(true),
         "Skip reading parameters from settings.ini file")
        ("port_name,p", po::value<std::string>(), "Sets the desired communication port")
        ("baud_rate,b", po::value<std::int32_t>(), "Sets the desired communication port speed")
        ("start_server,s", po::value<bool>(),
         "Start/Dont start server [-s 1, -s 0]. Setting is stored in settings.ini");
    // clang-format on
    return options;
}

// Throws a boost::program_options exception for an unknown option, a stray word or a value that
// does not convert; both callers catch it.
po::variables_map parseOptions(int argc, char** argv, const po::options_description& options)
{
    po::variables_map values;
    po::store(
        po::command_line_parser(argc, argv)
            .options(options)
            // A stray word is as unknown as an unknown option.
            .positional(po::positional_options_description())
            .style(po::command_line_style::unix_style | po::command_line_style::case_insensitive)
            .run(),
        values);
    po::notify(values);
    return values;
}

} // namespace

// Must run before the QApplication is constructed, since Qt reads QT_QPA_PLATFORM at that moment.
// Handing argc back by reference lets the call stand in place of the constructor's first argument.
int& ZizedUziApplication::preparePlatform(int& argc, char** argv)
{
    // A platform chosen from outside is kept, and startedWithoutDisplay then stays false even if
    // there is no display.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        // Qt's default platform aborts the program without a display.
        const auto set = [](const char* name) {
            // An empty variable counts as not set: DISPLAY="" without WAYLAND_DISPLAY is a start
            // without display.
            const char* value = std::getenv(name);
            return value != nullptr && *value != '\0';
        };
        startedWithoutDisplay = !set("DISPLAY") && !set("WAYLAND_DISPLAY");
        if (startedWithoutDisplay) {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        try {
            const auto values = parseOptions(argc, argv, optionTable());
            if (values["command_line"].as<bool>()) {
                setenv("QT_QPA_PLATFORM", "offscreen", 1);
            }
        } catch (const std::exception&) {
            // run() reports the bad command line and ends before any window
            // exists, which must not depend on a display.
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
    }
    return argc;
}

// Returns -1 for a bad command line, before any setting is touched, and 0 otherwise, also after
// showing the help.
int ZizedUziApplication::processCommandLine(int argc, char** argv)
{
    const po::options_description options = optionTable();
    po::variables_map values;
    try {
        values = parseOptions(argc, argv, options);
    } catch (const std::exception&) {
        std::cout << "Unknown command line argument\n"
                     "Please use VARNO_CAL -h for a list of available arguments\n"
                  << std::flush;
        return -1;
    }
    std::ostringstream helpText;
    helpText << options;

    const bool commandLine = values["command_line"].as<bool>();
    if (startedWithoutDisplay && !commandLine) {
        std::cerr << "-> No display: VARNO_CAL runs in command line mode" << std::endl;
    }
    // The switches have defaults, so these two settings are rewritten at every start and a -c from
    // an earlier run does not linger. Port, baud rate and server flag are written only when given,
    // and otherwise keep their stored values.
    settings->setValue("KeepConsole", values["keep_console"].as<bool>());
    settings->setValue("CommandLineMode", commandLine || startedWithoutDisplay);
    readIniFile = values["skip_ini_file"].as<bool>();
    if (values.count("port_name") != 0) {
        settings->setValue("SerialPort",
                           QString::fromStdString(values["port_name"].as<std::string>()));
    }
    if (values.count("baud_rate") != 0) {
        settings->setValue("BaudRate", values["baud_rate"].as<std::int32_t>());
    }
    if (values.count("start_server") != 0) {
        settings->setValue("StartServer", values["start_server"].as<bool>());
    }
    // Writes the settings out now instead of leaving it to Qt's event loop.
    settings->sync();

    if (values.count("help") != 0) {
        std::cout << helpText.str() << "\n" << std::flush;
        // The console always gets the help; without a display a message box would be invisible and
        // its exec() would wait for a click nobody can make.
        if (withoutDisplay()) {
            CAL_LOG_INFO(helpText.str());
            std::cerr << helpText.str() << std::endl;
        } else {
            QMessageBox box(QMessageBox::Information, "ZIZEDUZI",
                            QString::fromStdString(helpText.str()), QMessageBox::Ok);
            box.exec();
        }
    }
    return 0;
}

void ZizedUziApplication::processIniFile()
{
    if (!settings->contains("LogVisible")) {
        settings->setValue("LogVisible", false);
    }
    appData->setComPort(settings->value("SerialPort", "/dev/ttyS0").toString());
    // Only a missing rate falls back to 115200. A stored -1 is read as the text "-1", which
    // toUInt() turns into 0, whereas converting the integer itself would give 4294967295.
    const QVariant storedBaudRate = settings->value("BaudRate");
    // Through the text: a negative rate given by an option reads as the
    // same text in the file reads, not wrapped around.
    appData->setBaudRate(storedBaudRate.isValid() ? storedBaudRate.toString().toUInt() : 115200u);
    appData->setStartServer(settings->value("StartServer", false).toBool());
    mainWindow->setLogVisible(settings->value("LogVisible", false).toBool());
}
