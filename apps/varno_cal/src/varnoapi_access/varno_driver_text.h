#pragma once

#include "klpxi_api.h"

#include <cstddef>
#include <string>
#include <vector>

// The driver's string-read protocol, shared by the readers that keep their
// own buffer and lock. Callers hold the lock that guards `buffer`.
namespace varno_api {

using GetTextFn = decltype(&::KeLoGetParamStruct_str);
using GetTextLenFn = decltype(&::KeLoGetParamStruct_strLEN);

// Answers "buffer too small" in a row beyond this many length queries end
// the read with that status, so a driver whose reported length never fits
// cannot hold the caller forever.
constexpr int kMaxLengthQueries = 8;

// The text up to the first NUL, but never beyond `size` bytes: a driver
// answer that fills the buffer without its NUL ends at the buffer's end.
std::string terminatedText(const char* buffer, std::size_t size);

// Hands `text` to the driver as input in `buffer` (grown as needed, never
// shrunk); on "buffer too small" asks for the length, grows the buffer and
// calls again with its content unchanged. `text` receives the answer when
// the final status is 0 or below. A failing length query's status is
// returned as it is.
int readDriverText(GetTextFn get, GetTextLenFn getLength, const char* target, const char* item,
                   std::vector<char>& buffer, std::string& text);

} // namespace varno_api
