#pragma once

#include "uni_log.h"

// The program's own channel "CAL_LOG"; every subsystem writes to it.
uni::log::ChannelLogger& GetUniLogger_CAL_LOG();

#define CAL_LOG(severity, message) UNI_LOG(GetUniLogger_CAL_LOG(), severity, message)
#define CAL_LOG_INFO(message) CAL_LOG(UniLogSeverityLevel::INFO, message)
