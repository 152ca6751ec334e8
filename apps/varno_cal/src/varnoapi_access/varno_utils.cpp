#include "varno_utils.h"

#include "varnoapi_loader.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <limits>
#include <locale>
#include <sstream>
#include <string_view>

namespace utils {

namespace {

// Formatted extraction: leading blanks skipped, reading stops at the first
// character that cannot continue the number; 0 when none could be read and
// the type's maximum when it does not fit, both of which set `read` false.
template <typename T>
T extract(const std::string& text, std::ios_base& (*base)(std::ios_base&), bool* read = nullptr)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    T value{};
    in >> base >> value;
    if (read != nullptr)
        *read = !in.fail();
    return value;
}

// The C locale's blanks and digits, whatever the process locale says.
constexpr std::string_view kBlanks = " \t\n\v\f\r";

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::uint32_t hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<std::uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<std::uint32_t>(c - 'a' + 10);
    return static_cast<std::uint32_t>(c - 'A' + 10);
}

// The digits of the hexadecimal number at the start of the text: blanks
// skipped, then an optional "0x" or "0X" when a digit follows it (else its
// "0" is the number), then the digits; empty when none starts the text.
std::string_view hexDigits(std::string_view text)
{
    std::size_t at = text.find_first_not_of(kBlanks);
    if (at == std::string_view::npos)
        return {};
    if (text.size() - at > 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X') &&
        isHexDigit(text[at + 2]))
        at += 2;
    std::size_t end = at;
    while (end < text.size() && isHexDigit(text[end]))
        ++end;
    return text.substr(at, end - at);
}

} // namespace

const char* CheckError(int status)
{
    if (status == 0)
        return "0";
    if (varno_api::LoadedRevision <= 0 || !varno_api::KeLoErrorConstantToString)
        return "Api not loaded";
    const char* text = varno_api::KeLoErrorConstantToString(status);
    return text && *text ? text : "0";
}

int HexStr2Int(const std::string& text)
{
    // Digits only: a formatted read would take a sign ("-1" as 0xFFFFFFFF)
    // and saturate a long number to all ones, both of which pass for a
    // register value.
    uint32_t value = 0;
    // Beyond eight digits the high ones fall off, as in a 32-bit register.
    for (const char c : hexDigits(text))
        value = (value << 4) | hexDigit(c);
    return static_cast<int>(value);
}

int IntStr2Int(const std::string& text)
{
    return static_cast<int>(extract<uint32_t>(text, std::dec));
}

double DblStr2Dbl(const std::string& text)
{
    return extract<double>(text, std::dec);
}

std::optional<double> DblStr2FiniteDbl(const std::string& text)
{
    bool read = false;
    const double value = extract<double>(text, std::dec, &read);
    if (!read || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string Int2HexStr(int value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::hex << static_cast<uint32_t>(value);
    return out.str();
}

DecimalValue DecStr2Int(std::string_view text, std::int64_t min, std::int64_t max,
                        DecimalRules rules)
{
    std::size_t at = 0;
    if (rules.leadingBlanks) {
        while (at < text.size() && kBlanks.find(text[at]) != std::string_view::npos)
            ++at;
    }
    bool negative = false;
    if (rules.sign && at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    // Up to 2^63, the magnitude of the lowest int64; beyond it only the
    // digits are checked.
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
    const std::size_t firstDigit = at;
    std::uint64_t magnitude = 0;
    bool tooLarge = false;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const auto digit = static_cast<std::uint64_t>(text[at] - '0');
        if (tooLarge || magnitude > (kLimit - digit) / 10)
            tooLarge = true;
        else
            magnitude = magnitude * 10 + digit;
    }
    if (at == firstDigit || (at != text.size() && !rules.trailingRest))
        return {};

    std::int64_t value = 0;
    if (negative) {
        if (tooLarge)
            return {DecimalStatus::OutOfRange, min};
        value = magnitude == kLimit ? std::numeric_limits<std::int64_t>::min()
                                    : -static_cast<std::int64_t>(magnitude);
    } else {
        if (tooLarge || magnitude == kLimit)
            return {DecimalStatus::OutOfRange, max};
        value = static_cast<std::int64_t>(magnitude);
    }
    if (value < min)
        return {DecimalStatus::OutOfRange, min};
    if (value > max)
        return {DecimalStatus::OutOfRange, max};
    return {DecimalStatus::Read, value};
}

std::optional<std::uint32_t> FirstHex2Int(std::string_view text, std::uint32_t max)
{
    std::string_view digits = hexDigits(text);
    if (digits.empty())
        return std::nullopt;
    // Leading zeros widen no value, whatever the driver pads to.
    const std::size_t significant = digits.find_first_not_of('0');
    digits.remove_prefix(significant == std::string_view::npos ? digits.size() : significant);
    if (digits.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : digits)
        value = (value << 4) | hexDigit(c);
    if (value > max)
        return std::nullopt;
    return value;
}

} // namespace utils
