#pragma once

#include "klpxi_api.h"
#include "sample_descriptor.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MeasResults;
class VarnoAccess;
struct MeasDetails;

namespace varno_cal {

class Calculon;

// Decodes one channel (or one digital group, or the CAN ports) of a board
// out of a block of raw scans. processSamples runs with the measurement
// lock held; one job has one caller at a time.
class ZizedUziMeasurementJob {
public:
    ZizedUziMeasurementJob(const std::string& name, const acq_common::SampleDescriptor& descriptor);
    virtual ~ZizedUziMeasurementJob();
    ZizedUziMeasurementJob(const ZizedUziMeasurementJob&) = delete;
    ZizedUziMeasurementJob& operator=(const ZizedUziMeasurementJob&) = delete;

    // `data` holds `count` consecutive scans of `scanSize` bytes; one value
    // per scan, empty for the CAN jobs. Bytes a value would need beyond the
    // block read as 0.
    virtual std::vector<double> processSamples(const char* data, int scanSize, unsigned count) = 0;

    int getChannelType() const;
    // The number at the end of the name; -1 when the name has no digit.
    // Throws boost::bad_lexical_cast for a rest that is not a number.
    int getChannelNr() const;

    const std::string name;
    const acq_common::SampleDescriptor descriptor;
};

class ZizedUziAnalogJob : public ZizedUziMeasurementJob {
public:
    ZizedUziAnalogJob(const std::string& name, const acq_common::SampleDescriptor& descriptor,
                      double scaleValue, double scaleOffset, MeasDetails& details,
                      MeasResults& results, bool withCalculons);
    ~ZizedUziAnalogJob() override;

    std::vector<double> processSamples(const char* data, int scanSize, unsigned count) override;

    // Changed by the acquisition reader under the measurement lock.
    double scaleValue;
    double scaleOffset;

private:
    // Decodes `count` samples `stride` bytes apart, each at most `limit`
    // bytes from `src` onward readable, into `out`.
    using SampleReader = void (*)(const char* src, int stride, unsigned count, std::size_t limit,
                                  double scaleValue, double scaleOffset, double* out);

    SampleReader reader = nullptr;
    int32_t stride = 0;
    uint32_t count = 0;
    std::vector<std::shared_ptr<Calculon>> calculons;
};

class ZizedUziCounterJob : public ZizedUziMeasurementJob {
public:
    ZizedUziCounterJob(const std::string& name, const acq_common::SampleDescriptor& descriptor,
                       MeasResults& results, bool withCalculons);
    ~ZizedUziCounterJob() override;

    std::vector<double> processSamples(const char* data, int scanSize, unsigned count) override;

private:
    std::vector<std::shared_ptr<Calculon>> calculons;
};

class ZizedUziDigitalGroupJob : public ZizedUziMeasurementJob {
public:
    ZizedUziDigitalGroupJob(const std::string& name, const acq_common::SampleDescriptor& descriptor,
                            MeasResults& results, bool withCalculons, unsigned groupSize);
    ~ZizedUziDigitalGroupJob() override;

    std::vector<double> processSamples(const char* data, int scanSize, unsigned count) override;

private:
    std::vector<std::shared_ptr<Calculon>> calculons;
    int64_t mask;
};

// Both CAN jobs store the newest received frame of every used port as the
// `lastFrame` of the record named after the job and the port (CAN3, CANFD0).
class ZizedUziCANJob : public ZizedUziMeasurementJob {
public:
    ZizedUziCANJob(std::shared_ptr<VarnoAccess> access, int board, std::vector<int> usedPorts,
                   MeasResults& results);
    ~ZizedUziCANJob() override;

    std::vector<double> processSamples(const char* data, int scanSize, unsigned count) override;

private:
    std::vector<int> usedPorts;
    MeasResults& results;
    std::shared_ptr<VarnoAccess> access;
    int board;
    // The driver's frame records, kept so that a read does not allocate.
    std::vector<BOARD_CAN_FD_FRAME_NG> frames;
};

class ZizedUziCANFDJob : public ZizedUziMeasurementJob {
public:
    ZizedUziCANFDJob(std::shared_ptr<VarnoAccess> access, int board, std::vector<int> usedPorts,
                     MeasResults& results);
    ~ZizedUziCANFDJob() override;

    std::vector<double> processSamples(const char* data, int scanSize, unsigned count) override;

private:
    std::vector<int> usedPorts;
    MeasResults& results;
    std::shared_ptr<VarnoAccess> access;
    int board;
    // The driver's frame records, kept so that a read does not allocate.
    std::vector<BOARD_CAN_FD_FRAME_NG> frames;
};

} // namespace varno_cal
