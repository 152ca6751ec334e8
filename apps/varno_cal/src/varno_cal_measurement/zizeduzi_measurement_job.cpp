#include "zizeduzi_measurement_job.h"

#include "calculon.h"
#include "calculon_avg_rms.h"
#include "calculon_cnt.h"
#include "calculon_di.h"
#include "calculon_min_max.h"
#include "calculon_phase.h"
#include "calculon_special_samples.h"
#include "meas_results.h"
#include "varno_access.h"

#include <bitset>
#include <cstring>

namespace varno_cal {

namespace {

constexpr std::size_t kMaxFrames = 2048;

// Calls decode(bytes) for the `width` bytes of every scan's value, scan k
// at k * stride from src. Bytes at or beyond `limit` (the block's end seen
// from src) read as 0; only the last scans can reach there.
template <std::size_t width, typename Decode>
void forEachValue(const char* src, int stride, unsigned count, std::size_t limit, Decode decode)
{
    const auto step = static_cast<std::size_t>(stride);
    unsigned whole = 0;
    if (limit >= width) {
        const std::size_t fitting = step == 0 ? count : (limit - width) / step + 1;
        whole = fitting < count ? static_cast<unsigned>(fitting) : count;
    }
    unsigned k = 0;
    for (; k < whole; ++k) {
        decode(reinterpret_cast<const unsigned char*>(src + k * step), k);
    }
    for (; k < count; ++k) {
        unsigned char bytes[width] = {};
        const std::size_t pos = k * step;
        if (pos < limit) {
            std::memcpy(bytes, src + pos, std::min(width, limit - pos));
        }
        decode(bytes, k);
    }
}

uint32_t readU32(const unsigned char* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The three bytes in the upper 24 bits of an int32; the low byte is 0, so
// the division is exact.
int32_t formatRawData24(const unsigned char* p)
{
    const uint32_t word = uint32_t{p[0]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 24;
    return static_cast<int32_t>(word) / 256;
}

void copySamples16Bit(const char* src, int stride, unsigned count, std::size_t limit,
                      double scaleValue, double scaleOffset, double* out)
{
    forEachValue<2>(src, stride, count, limit, [&](const unsigned char* p, unsigned k) {
        const auto raw = static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
        out[k] = static_cast<double>(raw) * scaleValue + scaleOffset;
    });
}

void copySamples24Bit(const char* src, int stride, unsigned count, std::size_t limit,
                      double scaleValue, double scaleOffset, double* out)
{
    forEachValue<3>(src, stride, count, limit, [&](const unsigned char* p, unsigned k) {
        out[k] = static_cast<double>(formatRawData24(p)) * scaleValue + scaleOffset;
    });
}

void copySamples32Bit(const char* src, int stride, unsigned count, std::size_t limit,
                      double scaleValue, double scaleOffset, double* out)
{
    forEachValue<4>(src, stride, count, limit, [&](const unsigned char* p, unsigned k) {
        out[k] = static_cast<double>(static_cast<int32_t>(readU32(p))) * scaleValue + scaleOffset;
    });
}

// Where the values start and how many bytes lie from there to the block's
// end; false for a block that cannot be read.
bool locate(const char* data, int scanSize, unsigned count, uint32_t bitOffset, const char*& src,
            std::size_t& limit)
{
    if (scanSize <= 0 || count == 0 || data == nullptr) {
        return false;
    }
    const std::size_t blockBytes = static_cast<std::size_t>(scanSize) * count;
    const std::size_t offset = bitOffset / 8;
    src = data + std::min(offset, blockBytes);
    limit = offset < blockBytes ? blockBytes - offset : 0;
    return true;
}

void runCalculons(const std::vector<std::shared_ptr<Calculon>>& calculons,
                  const std::vector<double>& samples)
{
    for (const auto& calculon : calculons) {
        (*calculon)(samples);
    }
}

void storeNewestFrames(VarnoAccess& access, int board, const std::vector<int>& usedPorts,
                       const std::string& name, MeasResults& results,
                       std::vector<BOARD_CAN_FD_FRAME_NG>& frames)
{
    std::fill(frames.begin(), frames.end(), BOARD_CAN_FD_FRAME_NG{});
    std::size_t delivered = 0;
    // Only the delivered count matters; the status is not part of the result.
    access.readCANNg(static_cast<uint32_t>(board), frames.data(), frames.size(), delivered);
    if (delivered == 0) {
        return;
    }
    delivered = std::min(delivered, frames.size());

    std::bitset<256> used;
    for (const int port : usedPorts) {
        if (port >= 0 && port < 256) {
            used.set(static_cast<std::size_t>(port));
        }
    }
    std::bitset<256> stored;
    const auto guard = results.lock();
    for (std::size_t i = delivered; i-- > 0;) {
        const BOARD_CAN_FD_FRAME_NG& frame = frames[i];
        const uint8_t port = frame.port;
        if (stored.test(port) || !used.test(port)) {
            continue;
        }
        results[name + std::to_string(port)].lastFrame = frame;
        stored.set(port);
    }
}

} // namespace

ZizedUziMeasurementJob::ZizedUziMeasurementJob(const std::string& name,
                                               const acq_common::SampleDescriptor& descriptor)
    : name(name), descriptor(descriptor)
{
}

ZizedUziMeasurementJob::~ZizedUziMeasurementJob() = default;

int ZizedUziMeasurementJob::getChannelType() const
{
    return static_cast<int>(descriptor.channelType);
}

int ZizedUziMeasurementJob::getChannelNr() const
{
    return getChannelID(name);
}

ZizedUziAnalogJob::ZizedUziAnalogJob(const std::string& name,
                                     const acq_common::SampleDescriptor& descriptor,
                                     double scaleValue, double scaleOffset, MeasDetails& details,
                                     MeasResults& results, bool withCalculons)
    : ZizedUziMeasurementJob(name, descriptor), scaleValue(scaleValue), scaleOffset(scaleOffset)
{
    switch (descriptor.dataSize.value) {
    case 16:
        reader = copySamples16Bit;
        break;
    case 24:
        reader = copySamples24Bit;
        break;
    case 32:
        reader = copySamples32Bit;
        break;
    default:
        break;
    }
    results.addChannel(name);
    if (withCalculons) {
        calculons.push_back(std::make_shared<CalculonMinMax>(name, results));
        calculons.push_back(std::make_shared<CalculonAvgRms>(name, results));
        calculons.push_back(std::make_shared<CalculonPhase>(name, results));
        calculons.push_back(std::make_shared<CalculonSpecialSamples>(name, details, results));
    }
}

ZizedUziAnalogJob::~ZizedUziAnalogJob() = default;

std::vector<double> ZizedUziAnalogJob::processSamples(const char* data, int scanSize,
                                                      unsigned count)
{
    stride = scanSize;
    this->count = count;
    std::vector<double> samples;
    const char* src = nullptr;
    std::size_t limit = 0;
    if (reader == nullptr || !locate(data, scanSize, count, descriptor.offset, src, limit)) {
        return samples;
    }
    samples.resize(count);
    reader(src, stride, count, limit, scaleValue, scaleOffset, samples.data());
    runCalculons(calculons, samples);
    return samples;
}

ZizedUziCounterJob::ZizedUziCounterJob(const std::string& name,
                                       const acq_common::SampleDescriptor& descriptor,
                                       MeasResults& results, bool withCalculons)
    : ZizedUziMeasurementJob(name, descriptor)
{
    results.addChannel(name);
    if (withCalculons) {
        calculons.push_back(std::make_shared<CalculonCNT>(name, results));
    }
}

ZizedUziCounterJob::~ZizedUziCounterJob() = default;

std::vector<double> ZizedUziCounterJob::processSamples(const char* data, int scanSize,
                                                       unsigned count)
{
    std::vector<double> samples;
    const char* src = nullptr;
    std::size_t limit = 0;
    if (!locate(data, scanSize, count, descriptor.offset, src, limit)) {
        return samples;
    }
    samples.resize(count);
    double* out = samples.data();
    forEachValue<4>(src, scanSize, count, limit, [out](const unsigned char* p, unsigned k) {
        out[k] = static_cast<double>(static_cast<int32_t>(readU32(p)));
    });
    runCalculons(calculons, samples);
    return samples;
}

ZizedUziDigitalGroupJob::ZizedUziDigitalGroupJob(const std::string& name,
                                                 const acq_common::SampleDescriptor& descriptor,
                                                 MeasResults& results, bool withCalculons,
                                                 unsigned groupSize)
    : ZizedUziMeasurementJob(name, descriptor),
      mask(groupSize >= 64 ? int64_t{-1} : static_cast<int64_t>((uint64_t{1} << groupSize) - 1))
{
    results.addChannel(name);
    if (withCalculons) {
        calculons.push_back(std::make_shared<CalculonDI>(name, results, groupSize));
    }
}

ZizedUziDigitalGroupJob::~ZizedUziDigitalGroupJob() = default;

std::vector<double> ZizedUziDigitalGroupJob::processSamples(const char* data, int scanSize,
                                                            unsigned count)
{
    std::vector<double> samples;
    const char* src = nullptr;
    std::size_t limit = 0;
    if (!locate(data, scanSize, count, descriptor.offset, src, limit)) {
        return samples;
    }
    samples.resize(count);
    double* out = samples.data();
    const auto wordMask = static_cast<uint32_t>(mask);
    forEachValue<4>(src, scanSize, count, limit, [out, wordMask](const unsigned char* p, unsigned k) {
        out[k] = static_cast<double>(readU32(p) & wordMask);
    });
    runCalculons(calculons, samples);
    return samples;
}

ZizedUziCANJob::ZizedUziCANJob(std::shared_ptr<VarnoAccess> access, int board,
                               std::vector<int> usedPorts, MeasResults& results)
    : ZizedUziMeasurementJob("CAN", acq_common::SampleDescriptor()),
      usedPorts(std::move(usedPorts)),
      results(results),
      access(std::move(access)),
      board(board),
      frames(kMaxFrames)
{
}

ZizedUziCANJob::~ZizedUziCANJob() = default;

std::vector<double> ZizedUziCANJob::processSamples(const char* /*data*/, int /*scanSize*/,
                                                   unsigned /*count*/)
{
    storeNewestFrames(*access, board, usedPorts, name, results, frames);
    return {};
}

ZizedUziCANFDJob::ZizedUziCANFDJob(std::shared_ptr<VarnoAccess> access, int board,
                                   std::vector<int> usedPorts, MeasResults& results)
    : ZizedUziMeasurementJob("CANFD", acq_common::SampleDescriptor()),
      usedPorts(std::move(usedPorts)),
      results(results),
      access(std::move(access)),
      board(board),
      frames(kMaxFrames)
{
}

ZizedUziCANFDJob::~ZizedUziCANFDJob() = default;

std::vector<double> ZizedUziCANFDJob::processSamples(const char* /*data*/, int /*scanSize*/,
                                                     unsigned /*count*/)
{
    storeNewestFrames(*access, board, usedPorts, name, results, frames);
    return {};
}

} // namespace varno_cal
