/*
 * Each pass steps the measured board's acquisition once and then releases what the other boards
 * have waiting, in one loop without a pause. run() wraps runPasses() so that an exception
 * invalidates the reader's results on its way out, as a failed step does inside the loop. Error
 * statuses of the other boards do not end the loop; they go to an ErrorLogLimiter that lives as
 * long as the loop and keeps one entry per board.
 */
#include "zizeduzi_measurement_thread.h"

#include "ai_calibration.h"
#include "varno_access.h"
#include "varno_cal_log.h"

#include <chrono>
#include <cstdint>
#include <map>

namespace {

// A board stuck in an error answers it in every pass, thousands of times a
// second; its record is written when the error first appears or changes,
// and then at most once per interval, with the number left out.
class ErrorLogLimiter {
public:
    void report(int board, int status)
    {
        using Clock = std::chrono::steady_clock;
        Entry& e = entries[board];
        const Clock::time_point now = Clock::now();
        // Only the same nonzero status within the interval is counted instead of logged. With
        // status 7 at 0 s, 0.3 s and 0.9 s, the first is written and two are counted; at 1.1 s the
        // count of 2 is written, then the error again.
        if (status == e.status && e.status != 0 && now - e.logged < kInterval) {
            ++e.suppressed;
            return;
        }
        // The count belongs to the old status, so it goes out before the entry is overwritten.
        flushSuppressed(board, e);
        e.status = status;
        // A success is remembered but not logged, so the same error coming back is written at
        // once, even within the second.
        if (status == 0)
            return;
        e.logged = now;
        CAL_LOG_INFO("[" << board << "]"
                         << " - ERROR: Data Acquisition Error: " << VarnoAccess::toError(status)
                         << "[" << status << "]");
    }

    ~ErrorLogLimiter()
    {
        for (auto& [board, e] : entries)
            flushSuppressed(board, e);
    }

private:
    static constexpr std::chrono::seconds kInterval{1};

    struct Entry {
        int status = 0;
        std::chrono::steady_clock::time_point logged;
        unsigned long suppressed = 0;
    };

    static void flushSuppressed(int board, Entry& e)
    {
        if (e.suppressed == 0)
            return;
        CAL_LOG_INFO("[" << board << "]"
                         << " - ERROR: Data Acquisition Error repeated " << e.suppressed
                         << " more times");
        e.suppressed = 0;
    }

    std::map<int, Entry> entries;
};

} // namespace

namespace varno_cal {

ZizedUziMeasurementThread::ZizedUziMeasurementThread(std::shared_ptr<AI_Calibration> reader,
                                                     std::shared_ptr<VarnoAccess> access)
    : uni::Thread("ZIZEDUZI Measurement", true), reader(std::move(reader)),
      access(std::move(access))
{
}

ZizedUziMeasurementThread::~ZizedUziMeasurementThread()
{
    stop();
}

void ZizedUziMeasurementThread::run()
{
    try {
        runPasses();
    } catch (...) {
        // The base logs the exception; the block it came from must not stay
        // valid.
        reader->invalidateResults();
        throw;
    }
}

void ZizedUziMeasurementThread::runPasses()
{
    const int board = reader->getBoardId();
    ErrorLogLimiter otherBoards;
    for (;;) {
        if (getState() == Stopping)
            return;
        const int status = reader->DataAcquisition_AI();
        if (status != 0) {
            reader->invalidateResults();
            CAL_LOG_INFO("[" << board << "]"
                             << " - ERROR: Data Acquisition Error: " << VarnoAccess::toError(status)
                             << "[" << status << "]");
            return;
        }
        for (int i = 0; i < access->getBoardCount(); ++i) {
            if (i == board)
                continue;
            // Starts at 0 so that a read that fails without filling it releases nothing.
            int32_t count = 0;
            const int readStatus =
                access->getParam_i32(static_cast<uint32_t>(i), KLPXI_ID_SCANS_AVAILABLE, count);
            otherBoards.report(i, readStatus);
            if (count > 0)
                access->setParam_i32(static_cast<uint32_t>(i), KLPXI_ID_RELEASE_SCANS, count);
        }
    }
}

} // namespace varno_cal
