#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <string>
#include <vector>

// The selected board's acquisition geometry and the station's averaging,
// filter and trigger settings. Shared by the measurement's parts; every
// change while a measurement can run is made under the measurement lock.
struct MeasDetails {
    int32_t bufferSize = 0;
    int32_t scanSize = 0;
    int64_t bufferStart = 0;
    int64_t bufferEnd = 0;
    int32_t blockSize = 100;
    int32_t blockCount = 64;
    int32_t startSkipBase = 1000;
    int32_t filterSamplesCount = 2;
    double triggerPoint = 0.0;
    int32_t sampleBytes = 4;
    int32_t avgBlockCount = 1;
    std::vector<std::string> firstDoneChannels;
    std::vector<std::string> triggerDoneChannels;
    pugi::xml_document boardProperties;

    // Store the value and return true unless no geometry could use it (an
    // averaging count below 1, negative filter points, either beyond int);
    // a refused value
    // leaves the setting unchanged. Whether it fits is a matter of the
    // geometry of the measurement that uses it: see geometryMismatch.
    bool setAvgBlockCount(int32_t count);
    bool setFilterSamplesCount(int32_t count);
    // Why the settings do not fit this geometry, empty when they do. An
    // averaging count must leave one block of the ring free and its read
    // (blockSize x count x scanSize bytes) must fit a 32-bit size; filter
    // points lie in 0 to blockSize.
    std::string geometryMismatch() const;
};
