#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace varno_cal {

// Runs task(0) .. task(count - 1), each exactly once, on the calling thread
// and, when it is free, on one helper thread; returns when every task has
// run. Tasks must be independent of each other and must not throw. The
// caller never waits for the helper to wake: a helper that comes late finds
// the tasks taken, so a busy machine costs at most the work sharing's own
// bookkeeping.
void shareWork(std::size_t count, const std::function<void(std::size_t)>& task);

// How long shareWorkJoined waits for the helper unless set otherwise: the
// helper wakes within some 25 microseconds on an idle machine.
constexpr std::chrono::microseconds kShareJoinWait{100};

// As shareWork, but only when the helper takes the job within the join
// wait: otherwise (the helper busy, missing or slow to wake) returns false
// having run no task, so that the caller can do the work the way that
// suits one thread.
bool shareWorkJoined(std::size_t count, const std::function<void(std::size_t)>& task);
// Tests lengthen the wait so that the shared paths run for certain.
void setShareJoinWait(std::chrono::microseconds wait);

} // namespace varno_cal
