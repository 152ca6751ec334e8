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
class CalculonAvgRms;
class CalculonCNT;
class CalculonDI;
class CalculonMinMax;
class CalculonPhase;
class CalculonSpecialSamples;
class ZizedUziMeasurementJob;
struct FusedStep;

using MeasurementJobList = std::vector<std::shared_ptr<ZizedUziMeasurementJob>>;

// One acquisition step's decoding and reduction of `data` by every job,
// storing exactly what calling every job's processSamples in list order
// stores. One pass over the block runs the recurrences of every analog
// channel and digital bit side by side; a second one the phase sums. Only
// the samples that a result needs on its own are decoded again.
void processBlock(const MeasurementJobList& jobs, const char* data, int scanSize, unsigned count);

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

protected:
    friend void processBlock(const MeasurementJobList&, const char*, int, unsigned);
    friend struct FusedStep;

    // The steps of processSamples for a job that decodes scans, so that
    // processBlock can interleave them across jobs. beginBlock returns false
    // when the block yields no values, and then no calculator runs.
    virtual bool beginBlock(const char* data, int scanSize, unsigned count);
    virtual void decodeRun(unsigned first, unsigned count);
    virtual void runCalculons();

    // Decodes and reduces a whole block into `samples`; false as beginBlock.
    bool decodeAndReduce(const char* data, int scanSize, unsigned count);
    // Finds the block's values and sizes `samples`; false for a block that
    // cannot be read.
    bool locateValues(const char* data, int scanSize, unsigned count);
    // Finds the block's values only.
    bool locateBlock(const char* data, int scanSize, unsigned count);
    // Start and readable bytes of the values of scan `first` onward.
    const char* runStart(unsigned first, std::size_t& limit) const;

    // Kept between calls so that a step does not allocate.
    std::vector<double> samples;
    // Where the current block's values start and how many bytes lie from
    // there to the block's end.
    const char* valuesStart = nullptr;
    std::size_t valuesLimit = 0;
    int blockScanSize = 0;
    // beginBlock's answer for the block of the running processBlock.
    bool blockStarted = false;
    std::vector<std::shared_ptr<Calculon>> calculons;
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

protected:
    bool beginBlock(const char* data, int scanSize, unsigned count) override;
    void decodeRun(unsigned first, unsigned count) override;

private:
    friend void processBlock(const MeasurementJobList&, const char*, int, unsigned);
    friend struct FusedStep;

    // Decodes `count` samples `stride` bytes apart, each at most `limit`
    // bytes from `src` onward readable, into `out`.
    using SampleReader = void (*)(const char* src, int stride, unsigned count, std::size_t limit,
                                  double scaleValue, double scaleOffset, double* out);

    SampleReader reader = nullptr;
    int32_t stride = 0;
    uint32_t count = 0;
    // Also in `calculons`; processBlock hands them bounds, means and
    // correlations that it computed for several channels at once.
    std::shared_ptr<CalculonMinMax> minMax;
    std::shared_ptr<CalculonAvgRms> avgRms;
    std::shared_ptr<CalculonPhase> phase;
    std::shared_ptr<CalculonSpecialSamples> special;
};

class ZizedUziCounterJob : public ZizedUziMeasurementJob {
public:
    ZizedUziCounterJob(const std::string& name, const acq_common::SampleDescriptor& descriptor,
                       MeasResults& results, bool withCalculons);
    ~ZizedUziCounterJob() override;

    std::vector<double> processSamples(const char* data, int scanSize, unsigned count) override;

protected:
    bool beginBlock(const char* data, int scanSize, unsigned count) override;
    void decodeRun(unsigned first, unsigned count) override;

private:
    friend struct FusedStep;

    // Also in `calculons`.
    std::shared_ptr<CalculonCNT> counter;
};

class ZizedUziDigitalGroupJob : public ZizedUziMeasurementJob {
public:
    ZizedUziDigitalGroupJob(const std::string& name, const acq_common::SampleDescriptor& descriptor,
                            MeasResults& results, bool withCalculons, unsigned groupSize);
    ~ZizedUziDigitalGroupJob() override;

    std::vector<double> processSamples(const char* data, int scanSize, unsigned count) override;

protected:
    bool beginBlock(const char* data, int scanSize, unsigned count) override;
    void decodeRun(unsigned first, unsigned count) override;

private:
    friend void processBlock(const MeasurementJobList&, const char*, int, unsigned);
    friend struct FusedStep;

    int64_t mask;
    // Also in `calculons`; processBlock runs the bit statistics of several
    // groups at once.
    std::shared_ptr<CalculonDI> bitStatistics;
};

// Both CAN jobs store the newest received frame of every used port as the
// `lastFrame` of the record named after the job and the port (CAN3, CANFD0).
class ZizedUziFrameJob : public ZizedUziMeasurementJob {
public:
    ~ZizedUziFrameJob() override;

    std::vector<double> processSamples(const char* data, int scanSize, unsigned count) override;

protected:
    ZizedUziFrameJob(const char* kind, std::shared_ptr<VarnoAccess> access, int board,
                     std::vector<int> usedPorts, MeasResults& results);

private:
    std::vector<int> usedPorts;
    MeasResults& results;
    std::shared_ptr<VarnoAccess> access;
    int board;
    // The driver's frame records, kept so that a read does not allocate.
    std::vector<BOARD_CAN_FD_FRAME_NG> frames;
};

class ZizedUziCANJob : public ZizedUziFrameJob {
public:
    ZizedUziCANJob(std::shared_ptr<VarnoAccess> access, int board, std::vector<int> usedPorts,
                   MeasResults& results);
};

class ZizedUziCANFDJob : public ZizedUziFrameJob {
public:
    ZizedUziCANFDJob(std::shared_ptr<VarnoAccess> access, int board, std::vector<int> usedPorts,
                     MeasResults& results);
};

} // namespace varno_cal
