#pragma once

#include "klpxi_api.h"

#include <vector>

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
};
