#include "ai_calibration.h"

#include "internal_test_evaluation.h"
#include "meas_details.h"
#include "meas_results.h"
#include "shared_work.h"
#include "uni_system.h"
#include "varno_access.h"
#include "varno_cal_log.h"
#include "varno_utils.h"
#include "zizeduzi_measurement_job.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint32_t OVERFLOW_RESTART_WAIT_MS = 200;
constexpr int INTERNAL_TEST_TRIES = 200;
constexpr uint32_t INTERNAL_TEST_WAIT_MS = 25;
// A ring too small for the wait between two tries overflows on every try,
// and each restart takes 400 ms: without a bound the tries would restart it
// for well over a minute. Five restarts take about as long as the
// trigger-line routine's ten.
constexpr int INTERNAL_TEST_MAX_RESTARTS = 5;

void plainCopy(char* to, const char* from, std::size_t n)
{
    std::memcpy(to, from, n);
}

// plainCopy writing past the caches where the processor can, fenced so
// that the bytes are in place for whichever thread reads them next.
void streamCopy(char* to, const char* from, std::size_t n)
{
#if defined(__x86_64__)
    const std::size_t head =
        std::min<std::size_t>(n, (16 - reinterpret_cast<uintptr_t>(to) % 16) % 16);
    std::memcpy(to, from, head);
    std::size_t i = head;
    for (; i + 64 <= n; i += 64) {
        const auto* in = reinterpret_cast<const __m128i*>(from + i);
        auto* out = reinterpret_cast<__m128i*>(to + i);
        const __m128i a = _mm_loadu_si128(in);
        const __m128i b = _mm_loadu_si128(in + 1);
        const __m128i c = _mm_loadu_si128(in + 2);
        const __m128i d = _mm_loadu_si128(in + 3);
        _mm_stream_si128(out, a);
        _mm_stream_si128(out + 1, b);
        _mm_stream_si128(out + 2, c);
        _mm_stream_si128(out + 3, d);
    }
    std::memcpy(to + i, from + i, n - i);
    _mm_sfence();
#else
    std::memcpy(to, from, n);
#endif
}

// The driver's status of the read; `text` is its answer.
int readScaleText(VarnoAccess& access, int board, int channel, const char* item, std::string& text)
{
    if (channel < 0)
        return 0;
    return access.getChannelString(static_cast<uint32_t>(board), "AI",
                                   static_cast<uint32_t>(channel), item, text);
}

} // namespace

namespace varno_cal {

bool copyRingScans(const RingGeometry& ring, int64_t readAddress, int64_t skip, int32_t scans,
                   int32_t blockSize, char* out)
{
    if (ring.scanSize <= 0 || ring.size <= 0 || ring.start <= 0 || ring.size % ring.scanSize != 0)
        return false;
    if (ring.end < ring.start ||
        static_cast<uint64_t>(ring.end) - static_cast<uint64_t>(ring.start) !=
            static_cast<uint64_t>(ring.size))
        return false;
    if (readAddress < ring.start || readAddress >= ring.end ||
        (readAddress - ring.start) % ring.scanSize != 0)
        return false;
    const int64_t capacity = ring.size / ring.scanSize;
    if (scans <= 0 || blockSize <= 0 || skip < 0 || skip > capacity || scans > capacity - skip)
        return false;

    const auto size = static_cast<uint64_t>(ring.size);
    const char* const base = reinterpret_cast<const char*>(static_cast<uintptr_t>(ring.start));
    const uint64_t offset = (static_cast<uint64_t>(readAddress - ring.start) +
                             static_cast<uint64_t>(skip) * static_cast<uint64_t>(ring.scanSize)) %
                            size;
    // Consecutive blocks lie side by side in the ring and in the copy: the
    // copy is one run up to the ring's end and the rest from its start.
    const uint64_t bytes = static_cast<uint64_t>(scans) * static_cast<uint64_t>(ring.scanSize);
    const uint64_t first = std::min(bytes, size - offset);
    const bool large = bytes >= kRingCopyShareBytes;
    void (*const copy)(char*, const char*, std::size_t) = large ? streamCopy : plainCopy;
    const auto copyRange = [&](uint64_t from, uint64_t length) {
        const uint64_t inFirst = from < first ? std::min(length, first - from) : 0;
        if (inFirst > 0) {
            copy(out + from, base + offset + from, inFirst);
        }
        if (length > inFirst) {
            const uint64_t rest = from + inFirst;
            copy(out + rest, base + (rest - first), length - inFirst);
        }
    };
    if (!large) {
        copyRange(0, bytes);
    } else {
        shareWork((bytes + kRingCopyPiece - 1) / kRingCopyPiece, [&](std::size_t piece) {
            const uint64_t from = piece * kRingCopyPiece;
            copyRange(from, std::min(kRingCopyPiece, bytes - from));
        });
    }
    return true;
}

} // namespace varno_cal

AI_Calibration::AI_Calibration(std::shared_ptr<VarnoAccess> access,
                               std::shared_ptr<MeasDetails> details,
                               std::shared_ptr<MeasResults> results, int boardId)
    : access(std::move(access)), details(std::move(details)), results(std::move(results)),
      boardId(boardId)
{
    this->results->clean();
}

AI_Calibration::~AI_Calibration() = default;

std::mutex& AI_Calibration::getMeasurementLock()
{
    return lock;
}

void AI_Calibration::setMeasurementJobs(const JobList& newJobs)
{
    std::lock_guard<std::mutex> hold(lock);
    jobs = newJobs;
}

void AI_Calibration::setBoardId(int board)
{
    std::lock_guard<std::mutex> hold(lock);
    boardId = board;
}

int AI_Calibration::getBoardId() const
{
    return boardId;
}

int AI_Calibration::start()
{
    const int status = AcquisitionSetup();
    CAL_LOG_INFO("Starting measurement");
    return status;
}

int AI_Calibration::stop()
{
    CAL_LOG_INFO("Acquisition stop received");
    return 1;
}

int AI_Calibration::AcquisitionSetup()
{
    std::lock_guard<std::mutex> hold(lock);
    return acquisitionSetupLocked();
}

int AI_Calibration::acquisitionSetupLocked()
{
    results->clean();
    details->firstDoneChannels.clear();
    details->triggerDoneChannels.clear();
    startSkipped = false;
    skipThreshold = details->startSkipBase / 5;
    return updateMeasurementJobs();
}

int AI_Calibration::updateMeasurementJobs()
{
    const int board = boardId;
    scalesUnread = false;
    for (const auto& job : jobs) {
        auto* analog = dynamic_cast<varno_cal::ZizedUziAnalogJob*>(job.get());
        if (!analog)
            continue;
        const int channel = analog->getChannelNr();
        for (const auto& [item, value] : {std::pair{"scalevalue", &analog->scaleValue},
                                          std::pair{"scaleoffset", &analog->scaleOffset}}) {
            std::string text;
            const int status = readScaleText(*access, board, channel, item, text);
            const std::optional<double> number =
                status > 0 ? std::nullopt : utils::DblStr2FiniteDbl(text);
            if (number) {
                *value = *number;
                continue;
            }
            scalesUnread = true;
            invalidateResultsLocked();
            if (status > 0) {
                CAL_LOG_INFO("ERROR: " << item << " of AI" << channel << " on board " << board
                                       << " unreadable: '"
                                       << VarnoAccess::toError(static_cast<uint32_t>(status))
                                       << "'[" << status << "]");
                return status;
            }
            // The driver answered, but with nothing a value can be made with.
            CAL_LOG_INFO("ERROR: " << item << " of AI" << channel << " on board " << board
                                   << " is no number: '" << text << "'");
            return KLPXI_ERR_INVALID_VALUE;
        }
    }
    return 0;
}

int AI_Calibration::resetResults(int command, int channel)
{
    // No result is valid until a step decodes a block after this update:
    // the stored values were made with the settings before it, also those
    // of channels whose scales it reads anew without naming them. A step
    // holds the lock from its read to marking the results valid, so a block
    // decoded with the old scales is in before the flag is cleared here.
    std::lock_guard<std::mutex> hold(lock);
    invalidateResultsLocked();
    int status = 0;
    switch (command) {
    case KLPXI_CMD_UPDATE_PARAM_AI: {
        {
            MeasResults::Guard guard = results->lock();
            results->getRefChannelCorrectedValues().clear();
            results->getRefChannelDerivedValues().clear();
        }
        details->firstDoneChannels.clear();
        details->triggerDoneChannels.clear();
        results->clearChannelType("AI", channel);
        status = updateMeasurementJobs();
        break;
    }
    case KLPXI_CMD_UPDATE_PARAM_CNT:
        results->clearChannelType("CNT", channel);
        results->clearChannelType("SubCNT", channel);
        break;
    case KLPXI_CMD_UPDATE_PARAM_DI:
        // The digital calculator keeps a discrete channel's statistics in the
        // record "DI" + channel number; no record carries the type name
        // "DISCRET".
        results->clearChannelType("DI", channel);
        break;
    case KLPXI_CMD_UPDATE_PARAM_BOARD_CNT:
        results->clearChannelType("BoardCNT", channel);
        results->clearChannelType("SubBoardCNT", channel);
        break;
    default:
        status = acquisitionSetupLocked();
        break;
    }
    return status;
}

void AI_Calibration::stopBoard()
{
    access->setParam_i32(static_cast<uint32_t>(boardId.load()), KLPXI_CMD_STOP_ACQUISITION, 0);
}

void AI_Calibration::keepBlock(std::vector<char>&& block)
{
    if (block.capacity() > spareBlock.capacity())
        spareBlock = std::move(block);
    block.clear();
}

int AI_Calibration::readData(std::vector<char>& block, int scans, int& available, bool skipFirst)
{
    const uint32_t board = static_cast<uint32_t>(boardId.load());
    available = 0;
    keepBlock(std::move(block));

    // A read that the ring can never hold would leave the thread polling
    // while the board overflows again and again.
    const int64_t readBytes = static_cast<int64_t>(scans) * details->scanSize;
    if (scans < 1 || details->scanSize < 1 || readBytes > details->bufferSize) {
        stopBoard();
        CAL_LOG_INFO("ERROR: Acquisition stopped: a read of "
                     << scans << " scans of " << details->scanSize
                     << " bytes does not fit the ring buffer of " << details->bufferSize
                     << " bytes");
        return -1;
    }

    int32_t count = 0;
    int status = access->getParam_i32(board, KLPXI_ID_SCANS_AVAILABLE, count);
    if (status == KLPXI_ERR_BUFFER_OVERFLOW) {
        // The last block is no longer the board's present, and the next may
        // be long in coming while the ring keeps overflowing.
        invalidateResultsLocked();
        access->setParam_i32(board, KLPXI_CMD_STOP_ACQUISITION, 0);
        uni::System::Sleep(OVERFLOW_RESTART_WAIT_MS);
        access->setParam_i32(board, KLPXI_CMD_START_ACQUISITION, 0);
        uni::System::Sleep(OVERFLOW_RESTART_WAIT_MS);
        CAL_LOG_INFO(
            "WARNING: BUFFER OVERFLOW/OVERWRITE OCCURED -> MEASUREMENT is RESTARTED [Board LOOP]");
        ++overflowRestarts;
        return 0;
    }
    if (status != 0) {
        stopBoard();
        CAL_LOG_INFO("ERROR: Acquisition stopped with error: " << VarnoAccess::toError(status)
                                                               << " [" << status << "]");
        return -1;
    }
    if (count <= 0)
        return 0;
    available = count;

    int64_t address = 0;
    status = access->getParam_i64(board, KLPXI_ID_NEXT_SCAN_ADDRESS, address);
    if (status != 0) {
        available = 0;
        stopBoard();
        CAL_LOG_INFO("ERROR: Acquisition stopped with error code: " << VarnoAccess::toError(status)
                                                                    << " [" << status << "]");
        return -1;
    }

    if (skipFirst && !startSkipped && available >= skipThreshold) {
        access->setParam_i32(board, KLPXI_ID_RELEASE_SCANS, available);
        startSkipped = true;
        available = 0;
        return 0;
    }

    if (available < scans)
        return 0;

    const varno_cal::RingGeometry ring{details->bufferStart, details->bufferEnd,
                                       details->bufferSize, details->scanSize};
    std::vector<char> copy = std::move(spareBlock);
    spareBlock.clear();
    // Within the kept capacity and at the kept size this neither allocates
    // nor clears; the copy below writes every byte.
    copy.resize(static_cast<std::size_t>(readBytes));
    if (!varno_cal::copyRingScans(ring, address, available - scans, scans, details->blockSize,
                                  copy.data())) {
        keepBlock(std::move(copy));
        stopBoard();
        CAL_LOG_INFO("ERROR: Acquisition stopped: "
                     << available << " scans at address 0x" << std::hex << address
                     << " do not lie in the ring buffer 0x" << details->bufferStart << " to 0x"
                     << details->bufferEnd << std::dec);
        available = 0;
        return -1;
    }
    block = std::move(copy);
    return access->setParam_i32(board, KLPXI_ID_RELEASE_SCANS, available);
}

int AI_Calibration::DataAcquisition_AI()
{
    std::lock_guard<std::mutex> hold(lock);
    const int64_t wanted = static_cast<int64_t>(details->blockSize) * details->avgBlockCount;
    // Out of range reads as 0 scans, which readData refuses.
    const int scans =
        wanted > 0 && wanted <= std::numeric_limits<int>::max() ? static_cast<int>(wanted) : 0;
    std::vector<char> block;
    int available = 0;
    const int status = readData(block, scans, available, true);
    if (block.empty())
        return status;
    if (scalesUnread) {
        keepBlock(std::move(block));
        return status;
    }
    varno_cal::processBlock(jobs, block.data(), details->scanSize, static_cast<unsigned>(scans));
    keepBlock(std::move(block));
    results->setDataValid(true);
    return status;
}

int AI_Calibration::DataAcquisition_InternalTest(int mode,
                                                 const std::function<bool()>& stopRequested)
{
    const auto board = static_cast<uint32_t>(boardId.load());
    access->setParam_i32(board, KLPXI_CMD_START_ACQUISITION, 0);
    bool passed = false;
    int restarts = 0;
    for (int attempt = 0; attempt < INTERNAL_TEST_TRIES && !passed; ++attempt) {
        if (!uni::System::sleepUnlessStopped(INTERNAL_TEST_WAIT_MS, stopRequested))
            break;
        std::lock_guard<std::mutex> hold(lock);
        const int scans = details->blockSize;
        std::vector<char> block;
        int available = 0;
        const int restartsBefore = overflowRestarts;
        // The reader has stopped the board or, after a failed release, left
        // it running; either way the test ends without a stop of its own.
        if (readData(block, scans, available, false) != 0) {
            keepBlock(std::move(block));
            return 1;
        }
        if (overflowRestarts != restartsBefore && ++restarts == INTERNAL_TEST_MAX_RESTARTS) {
            CAL_LOG_INFO("ERROR: internal test acquisition on board "
                         << board << " given up: the ring buffer overflowed " << restarts
                         << " times");
            break;
        }
        if (block.empty() || jobs.empty())
            continue;
        std::vector<varno_cal::LastValue> lastValues;
        for (const auto& job : jobs) {
            const std::vector<double> values =
                job->processSamples(block.data(), details->scanSize, static_cast<unsigned>(scans));
            if (!values.empty())
                lastValues.push_back({job->getChannelType(), values.back()});
        }
        keepBlock(std::move(block));
        passed = varno_cal::internalTestPasses(mode, lastValues);
    }
    access->setParam_i32(board, KLPXI_CMD_STOP_ACQUISITION, 0);
    return passed ? 0 : 1;
}

void AI_Calibration::invalidateResults()
{
    std::lock_guard<std::mutex> hold(lock);
    invalidateResultsLocked();
}

void AI_Calibration::invalidateResultsLocked()
{
    results->setDataValid(false);
}
