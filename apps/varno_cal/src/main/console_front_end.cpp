/*
 * Turns the command line into global port settings and mode flags, and writes the resulting port
 * to the log. ProcessSettings drives the sequence: ProcessCommandLine parses and fills the
 * globals, calling GetPortNumber for a port name the user gave, and a nonzero result ends the
 * sequence before the port is logged. The globals carry no locking.
 */
#include "console_front_end.h"

#include "varno_cal_log.h"
#include "varno_utils.h"

#include <boost/program_options.hpp>

#include <climits>
#include <iostream>
#include <string_view>

namespace po = boost::program_options;

PORT_SETTINGS PortSettings;
bool m_KeepConsole = false;
bool m_ShowGUI = true;
bool m_LoadIni = false;

namespace {

// Name and number are stored separately without parsing, so a change to one needs the same change
// in the other.
const char* const DefaultPortName = "COM17";
constexpr int DefaultPortNumber = 17;
constexpr int DefaultBaudRate = 115200;

} // namespace

int ProcessSettings(int argc, char** argv)
{
    const int result = ProcessCommandLine(argc, argv);
    if (result != 0)
        return result;
    if (m_LoadIni)
        ProcessIniFile();
    CAL_LOG_INFO("-> COM Port : " << PortSettings.portName);
    CAL_LOG_INFO("-> COM Speed: " << PortSettings.baudRate);
    return 0;
}

int ProcessCommandLine(int argc, char** argv)
{
    po::options_description options("VARNO_CAL command line arguments");
    // clang-format off
    options.add_options()
        ("help,h", "Produces this help message")
        ("debug,d", "Enables Console debug output")
        ("log_debug,l", "Enables LogFile debug output")
        ("keep_console,k", "Keep console alive even if using GUI")
        ("command_line,c", "Starts VARNO_CAL in command line mode (no GUI)")
        ("ini_file,i", "Reads parameters from settings.ini file")
        ("port_name,p", po::value<std::string>(), "Sets the desired communication port")
        ("baud_rate,b", po::value<int>(), "Sets the desired communication port speed");
    // clang-format on

    po::variables_map given;
    try {
        // Values are converted while being stored, so a baud rate of "abc" throws here and the
        // later as<int>() finds a valid int.
        po::store(po::command_line_parser(argc, argv)
                      .options(options)
                      .style(po::command_line_style::unix_style |
                             po::command_line_style::case_insensitive)
                      .run(),
                  given);
        po::notify(given);
    } catch (...) {
        // Whatever the option library refuses is a bad command line; the user
        // is pointed to the help.
        std::cout << "Unknown command line argument\n"
                     "Please use VARNO_CAL -h for a list of available arguments"
                  << std::endl;
        return -1;
    }

    // No option has a default value, which would otherwise keep this map from being empty.
    // PortSettings and the other two flags keep what they held.
    if (given.empty()) {
        m_LoadIni = true;
        return 0;
    }

    m_KeepConsole = given.count("keep_console") > 0;
    m_ShowGUI = given.count("command_line") == 0;
    m_LoadIni = given.count("ini_file") > 0;

    // A given name without digits yields number 0, not the default 17. With only "-b 9600", the
    // port stays COM17 at 9600.
    if (given.count("port_name")) {
        PortSettings.portName = given["port_name"].as<std::string>();
        PortSettings.portNumber = GetPortNumber(PortSettings.portName);
    } else {
        PortSettings.portName = DefaultPortName;
        PortSettings.portNumber = DefaultPortNumber;
    }
    PortSettings.baudRate =
        given.count("baud_rate") ? given["baud_rate"].as<int>() : DefaultBaudRate;

    // Tested after the settings are stored, so "-h -p COM5" changes PortSettings and still returns
    // 1.
    if (given.count("help")) {
        std::cout << options << std::endl;
        return 1;
    }
    return 0;
}

int GetPortNumber(std::string& portName)
{
    const std::size_t firstDigit = portName.find_first_of("0123456789");
    if (firstDigit == std::string::npos)
        return 0;
    // "COM17" has its first digit at 3, so "17" is read. A minus sign before the digits is
    // skipped: "COM-3" gives 3. Port 0 and an unreadable number look alike to the caller.
    const utils::DecimalValue number =
        utils::DecStr2Int(std::string_view(portName).substr(firstDigit), 0, INT_MAX);
    return number.status == utils::DecimalStatus::Read ? static_cast<int>(number.value) : 0;
}

int Welcome()
{
    CAL_LOG_INFO("======================================");
    CAL_LOG_INFO("=== CAL-SERVER APPI for PXI BOARDS ===");
    return 0;
}

int ProcessIniFile()
{
    return 0;
}

int SaveIniFile()
{
    return 0;
}
