/*
 * Prints one line per call; percent signs in the text stay literal.
 */
#include "uni_log_struct_wrap_error.h"

#include <cstdio>

namespace uni {

void LogStructWrapError(const std::string& text)
{
    std::printf("Conversion error: %s\n", text.c_str());
}

} // namespace uni
