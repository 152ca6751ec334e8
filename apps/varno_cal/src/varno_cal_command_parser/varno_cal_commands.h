#pragma once

#include <boost/variant/variant.hpp>

#include <cstdint>
#include <string>
#include <utility>

namespace varno_cal {
namespace commands {

enum CMD : std::int32_t {
    SET_PARAM_I32 = 1,
    GET_PARAM_I32 = 2,
    SET_PARAM_I64 = 3,
    GET_PARAM_I64 = 4,
    SET_PARAM_STRUCT_STR = 5,
    GET_PARAM_STRUCT_STR = 6,
    SET_PARAM_XML_STR = 7,
    GET_PARAM_XML_STR = 8,
    VERSION_CALSERVER = 9,
    VERSION_API = 10,
    MS_WAIT = 11,
    // Produced by the script task after the last line; no line spells it.
    SCRIPT_END = 12,
};

// The program's own command ids, beside the driver's: the application
// answers them itself when they come with the 32-bit set and never passes
// them to the driver.
constexpr std::uint32_t CMD_DRIVER_LOAD = 0xA000;
constexpr std::uint32_t AVG_BLOCK_COUNT = 0xA001;
constexpr std::uint32_t FILTER_POINTS = 0xA002;
constexpr std::uint32_t FILTER_TRIGGER = 0xA003;

struct NoCommand {};

struct EmptyLine {};

struct Comment {};

struct UnknownCommand {
    std::int32_t code = 0;
};

struct SimpleCommand {
    explicit SimpleCommand(CMD cmd) : cmd(cmd) {}

    CMD cmd;
};

template <typename T>
struct CommandArg1 {
    CommandArg1(CMD cmd, T arg) : cmd(cmd), arg(arg) {}

    CMD cmd;
    T arg;
};

template <typename T>
struct VarnoSetIntCommand {
    using value_type = T;

    CMD cmd;
    std::int32_t board;
    std::int32_t commandId;
    T value;
};

// T names the width of the answer; a get carries no value.
template <typename T>
struct VarnoGetIntCommand {
    CMD cmd;
    std::int32_t board;
    std::int32_t commandId;
};

struct VarnoSetStrCommand {
    using value_type = std::string;

    CMD cmd;
    std::string target;
    std::string item;
    std::string value;
};

struct VarnoGetStrCommand {
    CMD cmd;
    std::string target;
    std::string item;
    std::string value;
};

} // namespace commands

// The alternatives' order is the kind number that the executor, the
// response line and the worker select on; never reorder them.
using CommandVariant = boost::variant<commands::NoCommand,                // 0
                                      commands::EmptyLine,                // 1
                                      commands::Comment,                  // 2
                                      commands::UnknownCommand,           // 3
                                      commands::SimpleCommand,            // 4
                                      commands::CommandArg1<int>,         // 5
                                      commands::VarnoSetIntCommand<int>,  // 6
                                      commands::VarnoSetIntCommand<long>, // 7
                                      commands::VarnoGetIntCommand<int>,  // 8
                                      commands::VarnoGetIntCommand<long>, // 9
                                      commands::VarnoSetStrCommand,       // 10
                                      commands::VarnoGetStrCommand>;      // 11

struct CommandTupel {
    CommandVariant command;
    // The line as received, without any CR or LF.
    std::string line;
};

struct CalCommand : CommandTupel {
    CalCommand() = default;
    CalCommand(CommandVariant command, std::string line)
        : CommandTupel{std::move(command), std::move(line)}
    {
    }
};

} // namespace varno_cal
