/*
 * Runs three threads against one MeasResults to check that its answers stay whole under
 * contention. One writes the same number into related fields under the store's guard, one reads
 * formatted answers and compares their parts, and one clears, cleans and re-adds channels. The
 * writer goes on until both others have done their rounds, then raises the flag that stops them.
 * Mismatches gather in one collector, which is read after all threads are joined.
 */
#include "meas_results.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Collects the first inconsistent answer seen by any thread.
class Findings {
public:
    void report(const std::string& what)
    {
        std::lock_guard<std::mutex> hold(mutex);
        if (first.empty())
            first = what;
        ++count;
    }
    std::string first;
    int count = 0;

private:
    std::mutex mutex;
};

// Compares each part with the first: "7;7;7" passes, "7;7;8" fails at the third. Text without a
// separator is one part and passes.
bool allPartsEqual(const std::string& text, char separator)
{
    const std::string first = text.substr(0, text.find(separator));
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = text.find(separator, begin);
        // For the last part end is npos, and compare clips the huge length to the rest of the
        // text.
        if (text.compare(begin, end - begin, first) != 0)
            return false;
        if (end == std::string::npos)
            return true;
        begin = end + 1;
    }
}

// The measurement thread writes whole records under the guard while the
// worker side formats, copies and resets them: every answer must show one
// record in one state, never a mix of two writes.
TEST(MeasResultsConcurrencyTest, FormattedAnswersNeverMixTwoWrites)
{
    MeasResults store;
    std::atomic<bool> done{false};
    Findings findings;
    // Every side runs a minimum number of rounds while the others still run.
    const int rounds = 2000;
    std::atomic<int> queryRounds{0};
    std::atomic<int> resetRounds{0};

    std::thread measurement([&] {
        for (int i = 1; i <= rounds || queryRounds < rounds || resetRounds < rounds; ++i) {
            {
                auto guard = store.lock();
                ChannelResults& ai = store["AI0"];
                // Fields answered together get the same i, so unequal parts in a TRIG or FILT
                // answer reveal a mix of writes.
                ai.DIFF1_trigger = i;
                ai.DIFF2_trigger = i;
                ai.DIFF_length = static_cast<unsigned int>(i);
                ai.filterValues.assign(3, i);
                ai.lastFrame.messageId = static_cast<uint32_t>(i);
                ai.lastFrame.dataLength = static_cast<uint32_t>(i % 65);
                ai.computedKeys = ~0u;
                store["CNT0"].ACT = i;
                store["CNT0"].computedKeys = ~0u;
                store.getRefChannelDerivedValues().assign(8, i);
            }
            store.setDataValid(true);
        }
        done = true;
    });

    std::thread queries([&] {
        while (!done) {
            const std::string trig = store.getResult("AI0", "TRIG");
            // No result is a legitimate answer here: the reset thread may just have cleared the
            // record.
            if (trig != "No result" && !allPartsEqual(trig, ';'))
                findings.report("TRIG " + trig);
            const std::string filt = store.getFilterValues("AI0");
            if (filt != "No result" && !allPartsEqual(filt, ';'))
                findings.report("FILT " + filt);
            store.getResult("AI0", "LASTFRAME");
            store.getResult("CNT0", "ACT");
            ++queryRounds;
        }
    });

    std::thread resets([&] {
        for (int n = 0; !done; ++n) {
            // Even rounds clear every AI channel through 100000, odd rounds only AI0.
            store.clearChannelType("AI", n % 2 ? 0 : 100000);
            store.clearChannelType("CNT", 100000);
            {
                auto guard = store.lock();
                store.getRefChannelDerivedValues().clear();
            }
            if (n % 16 == 0)
                store.clean();
            store.addChannel("AI0");
            ++resetRounds;
        }
    });

    measurement.join();
    queries.join();
    resets.join();

    EXPECT_EQ(0, findings.count) << findings.first;
    EXPECT_EQ("AI0", store.getReferenceChannel());
}

} // namespace
