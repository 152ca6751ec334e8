#pragma once

#include <string>

namespace uni {

// Reports a conversion error of the struct member table on standard output;
// it deliberately bypasses the log channels.
void LogStructWrapError(const std::string& text);

} // namespace uni
