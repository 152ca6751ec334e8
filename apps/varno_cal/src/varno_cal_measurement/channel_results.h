#pragma once

#include "klpxi_api.h"

#include <vector>

// The result keys, one bit each, for a record's `computedKeys`.
namespace result_key {
constexpr unsigned int ACT = 1u << 0;
constexpr unsigned int DIFF = 1u << 1;
constexpr unsigned int MIN = 1u << 2;
constexpr unsigned int MAX = 1u << 3;
constexpr unsigned int AVG = 1u << 4;
constexpr unsigned int AVG2 = 1u << 5;
constexpr unsigned int RMS = 1u << 6;
constexpr unsigned int ACRMS = 1u << 7;
constexpr unsigned int PHASE = 1u << 8;
constexpr unsigned int DIFF_FIRST = 1u << 9;
constexpr unsigned int TRIG = 1u << 10;
constexpr unsigned int LASTFRAME = 1u << 11;
constexpr unsigned int FILT = 1u << 12;
} // namespace result_key

// One channel's reduced results; a new record is all zero.
struct ChannelResults {
    double MIN = 0.0;
    double MAX = 0.0;
    double ACT = 0.0;
    double AVG = 0.0;
    double AVG2 = 0.0;
    double RMS = 0.0;
    double ACRMS = 0.0;
    double DIFF1_actual = 0.0;
    double DIFF2_actual = 0.0;
    double DIFF1_first = 0.0;
    double DIFF2_first = 0.0;
    double DIFF1_trigger = 0.0;
    double DIFF2_trigger = 0.0;
    unsigned int DIFF_length = 0;
    double PHASE = 0.0;
    std::vector<double> filterValues;
    BOARD_CAN_FD_FRAME_NG lastFrame{};
    // The keys whose values a calculator of the channel has stored since the
    // record was made or zeroed. The zeros of any other key were never
    // measured, and the key answers "No result".
    unsigned int computedKeys = 0;
};
