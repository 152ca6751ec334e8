#pragma once

#include <string>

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
// Lower-case hexadecimal without prefix; a negative value as its 32-bit
// two's complement.
std::string Int2HexStr(int value);

} // namespace utils
