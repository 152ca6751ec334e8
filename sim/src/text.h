#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small text helpers shared by the simulator's classes. The driver matches
// targets, items and names without regard to letter case.
namespace klpxi_sim::text {

bool iequals(std::string_view a, std::string_view b);
bool istartsWith(std::string_view text, std::string_view prefix);
std::string lower(std::string_view text);
std::string trim(std::string_view text);

// Splits at every separator; empty pieces are kept.
std::vector<std::string> split(std::string_view text, char separator);
// Splits at runs of blanks and tabs; no empty pieces.
std::vector<std::string> words(std::string_view text);
// Splits one "key=value" word at its first '='; the key comes back in lower
// case. False, with the error a rule reports, when there is no '=' or
// nothing before it.
bool keyValue(std::string_view word, std::string& key, std::string& value, std::string& error);

// Whole-text conversions: surrounding blanks are allowed, anything else
// that is not part of the number fails. Integers take an optional sign and
// either decimal digits or "0x" and hexadecimal digits.
std::optional<int64_t> toInt(std::string_view text);
std::optional<double> toDouble(std::string_view text);
// "true"/"false", "yes"/"no", "1"/"0", "on"/"off".
std::optional<bool> toBool(std::string_view text);

// Shortest text that reads back as the same double.
std::string formatDouble(double value);

// Case-insensitive ordering for maps keyed by names.
struct ILess {
    bool operator()(const std::string& a, const std::string& b) const;
};

} // namespace klpxi_sim::text
