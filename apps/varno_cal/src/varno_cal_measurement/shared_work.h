#pragma once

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

} // namespace varno_cal
