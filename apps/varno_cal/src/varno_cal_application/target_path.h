#pragma once

#include <optional>
#include <string>

// The channel part of a string command's target ("AI3" of "BoardID0/AI3");
// empty when the target has one part only.
std::string getChannelNameFromTarget(const std::string& target);

// The board number of a string command's target. Unlike the response
// line's reading it accepts a sign; 0 when the first part holds no number,
// nothing when it holds a number beyond the signed 32-bit range (no board
// the system can address).
std::optional<int> getBoardIdFromTarget(const std::string& target);
