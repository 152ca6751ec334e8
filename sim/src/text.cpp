/*
 * Compares, cuts and converts configuration-style text without keeping any state between calls.
 * Case folding goes through one character helper, so equality, prefix tests and map ordering agree
 * on which letters match. The number and boolean parsers trim first and return an empty optional
 * on bad input instead of throwing.
 */
#include "text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace klpxi_sim::text {

namespace {
// The cast matters because std::tolower is undefined for negative values, which a plain char above
// 127 can be.
char lowerChar(char c)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}
// Carriage return and line feed count as blanks, so trimming also removes a CR LF line end.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
} // namespace

bool iequals(std::string_view a, std::string_view b)
{
    // The size test must come first, since std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerChar(x) == lowerChar(y);
           });
}

bool istartsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lowerChar);
    return out;
}

std::string trim(std::string_view text)
{
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && isBlank(text[b]))
        ++b;
    while (e > b && isBlank(text[e - 1]))
        --e;
    return std::string(text.substr(b, e - b));
}

std::vector<std::string> split(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        // "a,,b" gives "a", "" and "b", and an empty text gives one empty piece. After a trailing
        // separator, start equals the size, which substr still accepts, yielding a last empty
        // piece.
        const std::size_t pos = text.find(separator, start);
        if (pos == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

std::vector<std::string> words(std::string_view text)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i]))
            ++i;
        std::size_t j = i;
        while (j < text.size() && !isBlank(text[j]))
            ++j;
        // With trailing blanks the scan ends with i and j equal, and no word is added.
        if (j > i)
            out.emplace_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

bool keyValue(std::string_view word, std::string& key, std::string& value, std::string& error)
{
    const auto eq = word.find('=');
    // On failure key and value keep their old contents. "a=b=c" passes with the value "b=c".
    if (eq == std::string_view::npos || eq == 0) {
        error = "expected key=value, got '" + std::string(word) + "'";
        return false;
    }
    key = lower(word.substr(0, eq));
    value = std::string(word.substr(eq + 1));
    return true;
}

std::optional<int64_t> toInt(std::string_view text)
{
    const std::string t = trim(text);
    if (t.empty())
        return std::nullopt;
    std::size_t i = 0;
    bool negative = false;
    if (t[i] == '+' || t[i] == '-') {
        negative = t[i] == '-';
        ++i;
    }
    int base = 10;
    if (t.size() > i + 1 && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= t.size())
        return std::nullopt;
    // Checked by hand because strtoull would itself skip blanks and accept a second sign or
    // prefix, as in "-+5" or "0x0x5".
    for (std::size_t k = i; k < t.size(); ++k) {
        const unsigned char c = static_cast<unsigned char>(t[k]);
        if (base == 10 ? !std::isdigit(c) : !std::isxdigit(c))
            return std::nullopt;
    }
    // strtoull sets errno on overflow but never clears it.
    errno = 0;
    const unsigned long long magnitude = std::strtoull(t.c_str() + i, nullptr, base);
    if (errno == ERANGE)
        return std::nullopt;
    if (negative) {
        // The negative range reaches one further than the positive. A magnitude of 2^63 is
        // returned as INT64_MIN directly, because it does not fit int64_t before negation.
        if (magnitude > 9223372036854775808ULL)
            return std::nullopt;
        return magnitude == 9223372036854775808ULL ? INT64_MIN : -static_cast<int64_t>(magnitude);
    }
    if (magnitude > static_cast<unsigned long long>(INT64_MAX))
        return std::nullopt;
    return static_cast<int64_t>(magnitude);
}

std::optional<double> toDouble(std::string_view text)
{
    const std::string t = trim(text);
    if (t.empty())
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(t.c_str(), &end);
    // The end test rejects leftovers such as "1.5x", and isfinite rejects "inf" and "nan", which
    // strtod accepts.
    if (end != t.c_str() + t.size() || errno == ERANGE || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<bool> toBool(std::string_view text)
{
    const std::string t = trim(text);
    for (const char* yes : {"true", "yes", "1", "on"})
        if (iequals(t, yes))
            return true;
    for (const char* no : {"false", "no", "0", "off"})
        if (iequals(t, no))
            return false;
    return std::nullopt;
}

std::string formatDouble(double value)
{
    char buf[40];
    // Whole numbers read better without an exponent (sample rates, counts).
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        // Below 1e15 this is at most 15 digits and a sign, so it fits the buffer.
        std::snprintf(buf, sizeof buf, "%.0f", value);
        return buf;
    }
    // Tries rising precision until the text reads back equal: 0.25 gives "0.2" at one digit, then
    // "0.25" at two. Seventeen digits are enough for any finite double.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, value);
        if (std::strtod(buf, nullptr) == value)
            break;
    }
    return buf;
}

bool ILess::operator()(const std::string& a, const std::string& b) const
{
    // Keys differing only in case are equivalent here, so a map holds one entry for them.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lowerChar(x) < lowerChar(y); });
}

} // namespace klpxi_sim::text
