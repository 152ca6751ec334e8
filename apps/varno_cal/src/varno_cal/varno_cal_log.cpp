/*
 * Holds the definition of the channel logger behind the CAL_LOG macros.
 */
#include "varno_cal_log.h"

#include "uni_log_channel.h"

UNI_DEFINE_CHANNEL_LOGGER(CAL_LOG)
