#pragma once

#include "varno_cal_commands.h"

#include <boost/variant/get.hpp>

namespace varno_cal {

// The command that the script task yields after a script's last line.
inline bool isScriptEnd(const CommandVariant& command)
{
    const auto* simple = boost::get<commands::SimpleCommand>(&command);
    return simple && simple->cmd == commands::SCRIPT_END;
}

} // namespace varno_cal
