/*
 * Reads a driver string through a caller-owned buffer that carries the input in and the answer
 * out, growing it by the driver's reported length until the answer fits or the query limit is
 * reached.
 */
#include "varno_driver_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace varno_api {

namespace {

uint32_t callSize(const std::vector<char>& buffer)
{
    // Clamped, because a plain cast would wrap: 2^32 + 1 bytes would be announced as 1.
    return static_cast<uint32_t>(std::min<std::size_t>(buffer.size(),
                                                       std::numeric_limits<uint32_t>::max()));
}

} // namespace

std::string terminatedText(const char* buffer, std::size_t size)
{
    const void* nul = std::memchr(buffer, '\0', size);
    return std::string(buffer, nul ? static_cast<const char*>(nul) - buffer : size);
}

int readDriverText(GetTextFn get, GetTextLenFn getLength, const char* target, const char* item,
                   std::vector<char>& buffer, std::string& text)
{
    if (buffer.size() < text.size() + 1)
        buffer.resize(text.size() + 1);
    std::memcpy(buffer.data(), text.c_str(), text.size() + 1);

    int status = get(target, item, buffer.data(), callSize(buffer));
    for (int query = 0; status == KLPXI_ERR_BUFFER_TOO_SMALL && query < kMaxLengthQueries;
         ++query) {
        uint32_t length = 0;
        const int lengthStatus = getLength(target, item, &length);
        if (lengthStatus != 0)
            return lengthStatus;
        // One byte more for the NUL: a reported 300 needs 301. Growing the vector keeps the bytes
        // already in it as input for the next call.
        const std::size_t needed = static_cast<std::size_t>(length) + 1;
        if (buffer.size() < needed)
            buffer.resize(needed);
        status = get(target, item, buffer.data(), callSize(buffer));
    }
    if (status <= 0)
        text = terminatedText(buffer.data(), buffer.size());
    return status;
}

} // namespace varno_api
