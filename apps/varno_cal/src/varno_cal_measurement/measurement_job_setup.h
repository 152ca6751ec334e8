#pragma once

#include "sample_descriptor.h"
#include "zizeduzi_measurement_job.h"

#include <memory>
#include <string>
#include <vector>

class MeasResults;
class VarnoAccess;
struct MeasDetails;

namespace varno_cal {

// The channel's result name: a word by channel type ("?" for an unknown
// one) followed by the channel number.
std::string toChannelName(const acq_common::SampleDescriptor& descriptor);

// The decoding jobs of one measured board: analog and counter jobs in
// descriptor order, then the digital groups by name, then the CAN-FD and
// CAN jobs for the ports the board marks as used. A channel whose value
// lies beyond details.scanSize, and a digital group whose name has no
// number at its end, get no job and a log line. The first analog job's
// channel becomes the phase reference channel (none without one).
std::vector<std::shared_ptr<ZizedUziMeasurementJob>> createMeasurementJobs(
    int board, const std::shared_ptr<VarnoAccess>& access, MeasDetails& details,
    MeasResults& results, const std::vector<acq_common::SampleDescriptor>& descriptors,
    bool withCalculons);

} // namespace varno_cal
