#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Conversions between the driver's texts and numbers. None of them throws;
// a text without a number reads as 0.
namespace utils {

// "0" for status 0, else the driver's text for the status ("0" when the
// driver has none); "Api not loaded" while no driver library is loaded.
const char* CheckError(int status);

// The hexadecimal number at the start of the text ("0x" optional), as an
// unsigned 32-bit value with its bits kept; too large gives -1.
int HexStr2Int(const std::string& text);
// The same for a decimal number.
int IntStr2Int(const std::string& text);
double DblStr2Dbl(const std::string& text);
// The number DblStr2Dbl reads, or nothing when the text does not start with
// one or it is not finite: a driver's scale of "abc", "" or "nan" reads as 0
// there, which passes for a measured value.
std::optional<double> DblStr2FiniteDbl(const std::string& text);
// Lower-case hexadecimal without prefix; a negative value as its 32-bit
// two's complement.
std::string Int2HexStr(int value);

// The program's one reader of decimal integers in texts it is given. By
// default it is strict: the whole text is digits 0-9, at least one, with no
// sign, blank, prefix or rest; each rule below relaxes that for a caller
// whose texts need it.
struct DecimalRules {
    // One '+' or '-' before the digits.
    bool sign = false;
    // White space before the number (or its sign) is skipped.
    bool leadingBlanks = false;
    // Reading ends at the first character that is no digit.
    bool trailingRest = false;
};

enum class DecimalStatus { Read, NotANumber, OutOfRange };

struct DecimalValue {
    DecimalStatus status = DecimalStatus::NotANumber;
    // The number when read; when out of range the bound on its side; else 0.
    std::int64_t value = 0;
};

// The number in `text` when the rules accept the text and min <= number <=
// max. A text the rules refuse is NotANumber even when its digits would
// also be out of range. Nothing throws.
DecimalValue DecStr2Int(std::string_view text, std::int64_t min, std::int64_t max,
                        DecimalRules rules = {});

// The first hexadecimal number of a text, as the driver's replies to a bus
// read carry it in whatever form the driver writes: blanks skipped, an
// optional "0x" or "0X", the digits of either case up to the first
// character that is none; the rest is not read. Nothing when no digit
// starts the number, or when it is above `max` (however many leading
// zeros it has).
std::optional<std::uint32_t> FirstHex2Int(std::string_view text, std::uint32_t max);

} // namespace utils
