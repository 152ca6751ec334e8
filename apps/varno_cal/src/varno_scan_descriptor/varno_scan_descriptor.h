#pragma once

#include "sample_descriptor.h"

#include <cstdint>
#include <vector>

namespace varno_api {

// The board's scan descriptor as sample descriptors in document order;
// empty when the descriptor cannot be read or understood. Never throws.
std::vector<acq_common::SampleDescriptor> getScanDescriptor(uint32_t board);

} // namespace varno_api
