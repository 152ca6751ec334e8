#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class MeasResults;
class VarnoAccess;
struct MeasDetails;

namespace varno_cal {

class ZizedUziMeasurementJob;

// Where the measured board's acquisition ring buffer lies, in bytes.
struct RingGeometry {
    int64_t start = 0;
    int64_t end = 0;
    int64_t size = 0;
    int32_t scanSize = 0;
};

// Copies of this many bytes or more are shared with a second core: one
// core's copy is bound by its own memory bandwidth, not the machine's. They
// go in pieces of kRingCopyPiece bytes, written past the caches: the kept
// block they overwrite was last read by both cores, and a plain write
// would first fetch every line of it and take it from the other core's
// cache (twice the copy's time here, bench/README.md).
constexpr uint64_t kRingCopyShareBytes = uint64_t{16} << 20;
constexpr uint64_t kRingCopyPiece = uint64_t{1} << 20;

// Copies `scans` scans, the first of them `skip` scans after the scan at
// `readAddress`, into `out`, continuing at the ring's start where they run
// past its end; blocks of `blockSize` scans lie side by side in both, so
// the copy does not depend on the block size. Copies nothing and returns
// false unless the geometry is consistent, the address is a scan of the
// ring, and skip + scans fit into the ring: the addresses come from the
// driver and are read as raw memory.
bool copyRingScans(const RingGeometry& ring, int64_t readAddress, int64_t skip, int32_t scans,
                   int32_t blockSize, char* out);

} // namespace varno_cal

// Reads blocks of scans of the measured board out of the driver's ring
// buffer and lets every decoding job reduce them into the results store.
//
// Its mutex is the measurement lock: it serialises the measurement
// thread's steps against the worker thread's changes of the job list,
// MeasDetails and the resets of MeasResults. Lock order: this lock, then
// the results store's guard, then VarnoAccess's string lock. Nobody holds
// it while sleeping, except the two waits of an overflow restart, or while
// stopping the measurement thread (the join waits for a step that needs it).
class AI_Calibration {
public:
    using JobList = std::vector<std::shared_ptr<varno_cal::ZizedUziMeasurementJob>>;

    AI_Calibration(std::shared_ptr<VarnoAccess> access, std::shared_ptr<MeasDetails> details,
                   std::shared_ptr<MeasResults> results, int boardId);
    ~AI_Calibration();
    AI_Calibration(const AI_Calibration&) = delete;
    AI_Calibration& operator=(const AI_Calibration&) = delete;

    // The measurement lock, for the parts that change MeasDetails.
    std::mutex& getMeasurementLock();

    void setMeasurementJobs(const JobList& jobs);
    void setBoardId(int board);
    int getBoardId() const;

    // Arms a new run (results cleared, start skip armed, analog scales
    // read); sends nothing to the acquisition. Returns 0, or the driver's
    // status of a scale or offset that could not be read: the run then
    // delivers nothing until they are read.
    int start();
    // Only logs; the controller stops the boards. Returns 1.
    int stop();

    // As start(), without the log record.
    int AcquisitionSetup();
    // The caller holds the measurement lock. Reads every analog job's
    // scale and offset; 0, or the status of the first read the driver
    // refused (KLPXI_ERR_INVALID_VALUE for an answer that holds no finite
    // number), after which no block is decoded until a read succeeds for
    // all: a value made with a scale that was not read is no value.
    int updateMeasurementJobs();
    // `channel` 100000 addresses every channel of the type. No result is
    // valid afterwards until a block decoded after it is in. 0, or the
    // status of a scale or offset that could not be read again.
    int resetResults(int command, int channel);

    // The caller holds the measurement lock. `block` receives `scans`
    // scans when they were waiting (its size is then exactly their bytes),
    // and is empty otherwise. Returns 0, the release's status after a copy,
    // or -1 after an error that stopped the board's acquisition. Hand the
    // block back with `keepBlock` once it is used.
    int readData(std::vector<char>& block, int scans, int& available, bool skipFirst);
    // Keeps a used block's memory for the next read.
    void keepBlock(std::vector<char>&& block);

    // One step of the measurement thread; the status of its read.
    int DataAcquisition_AI();

    // Internal-test modes 1 to 4 (MeasurementMode); 0 passed, 1 failed.
    // Fails without further tries when stopRequested answers true before a
    // try, or when the ring keeps overflowing after a bounded number of
    // restarts; the board's acquisition is stopped then.
    int DataAcquisition_InternalTest(int mode, const std::function<bool()>& stopRequested = {});

    // Clears the data-valid flag, so that queries after the measurement
    // thread ended on an error do not answer the last block as current.
    void invalidateResults();

private:
    int acquisitionSetupLocked();
    // invalidateResults for a caller that holds the lock.
    void invalidateResultsLocked();
    void stopBoard();

    std::shared_ptr<VarnoAccess> access;
    std::shared_ptr<MeasDetails> details;
    std::shared_ptr<MeasResults> results;
    std::mutex lock;
    // Read by the measurement thread without the lock.
    std::atomic<int> boardId;
    JobList jobs;
    bool startSkipped = false;
    // An analog job's scale or offset could not be read.
    bool scalesUnread = false;
    // Overflow restarts made by readData; the internal test bounds its own.
    int overflowRestarts = 0;
    int skipThreshold = 0;
    // The last used block, handed out again by the next read, so that a
    // continuous measurement does not allocate and fault in a block's pages
    // on every step. The vector carries its own size: a read of another
    // size resizes it, and no size is kept apart from the memory it
    // describes. Used under the lock.
    std::vector<char> spareBlock;
};
