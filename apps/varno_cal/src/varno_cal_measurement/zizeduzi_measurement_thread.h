#pragma once

#include "uni_thread.h"

#include <memory>

class AI_Calibration;
class VarnoAccess;

namespace varno_cal {

// Runs the continuous measurement: pass after pass one acquisition step of
// the measured board, then the release of whatever the other boards have
// acquired, so that their rings do not overflow. Ends on a stop request or
// on the measured board's first acquisition error.
class ZizedUziMeasurementThread : public uni::Thread {
public:
    ZizedUziMeasurementThread(std::shared_ptr<AI_Calibration> reader,
                              std::shared_ptr<VarnoAccess> access);
    // Stops the body first: it uses the members below.
    ~ZizedUziMeasurementThread() override;

    void run() override;

private:
    void runPasses();

    std::shared_ptr<AI_Calibration> reader;
    std::shared_ptr<VarnoAccess> access;
};

} // namespace varno_cal
