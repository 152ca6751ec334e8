/*
 * Pins down what MeasResults answers for a channel and key, and which calls create, keep, zero or
 * forget its records. Most tests fill a record through the store's index operator, set its
 * computedKeys bits and compare the returned text. Those bits decide whether a stored value is
 * answered at all, so a test that expects a value has to set them first. The later tests follow
 * the state around the records: the reference channel's name, its two vectors and the validity
 * flag, each of which reacts differently to cleaning, clearing a channel type and choosing another
 * reference.
 */
#include "meas_results.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>

namespace {

using Fill = std::function<void(ChannelResults&)>;

// Every member a different value, so each key shows which member it reads.
void distinct(ChannelResults& r)
{
    r.MIN = 1;
    r.MAX = 2;
    r.ACT = 3;
    r.AVG = 4;
    r.AVG2 = 5;
    r.RMS = 6;
    r.ACRMS = 7;
    r.DIFF1_actual = 8;
    r.DIFF2_actual = 9;
    r.DIFF1_first = 10;
    r.DIFF2_first = 11;
    r.DIFF1_trigger = 12;
    r.DIFF2_trigger = 13;
    r.DIFF_length = 14;
    r.PHASE = 15;
}

// Length is stored as given and not derived from the bytes, so a case can claim more data than it
// supplies. The bytes are copied without a bounds check, so the list must fit the frame's data
// array.
void frame(ChannelResults& r, unsigned id, unsigned length, std::initializer_list<int> bytes)
{
    r.lastFrame.messageId = id;
    r.lastFrame.dataLength = length;
    int i = 0;
    for (int b : bytes)
        r.lastFrame.data[i++] = static_cast<uint8_t>(b);
}

// One row of the table: fill prepares a fresh record, and expected is the whole text that the key
// must then answer.
struct KeyCase {
    const char* channel;
    Fill fill;
    const char* key;
    std::string expected;
};

TEST(MeasResultsTest, AnswersEachResultKeyWithItsExactText)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The data part of a full frame: 64 bytes, each printed as a space and two hex digits.
    std::string longData;
    for (int i = 0; i < 64; ++i)
        longData += " AB";
    // clang-format off
    const KeyCase cases[] = {
        {"AI2", distinct, "MIN", "1"},
        {"AI2", distinct, "MAX", "2"},
        {"AI2", distinct, "ACT", "3"},
        {"AI2", distinct, "AVG", "4"},
        {"AI2", distinct, "AVG2", "5"},
        {"AI2", distinct, "RMS", "6"},
        {"AI2", distinct, "ACRMS", "7"},
        {"AI2", distinct, "DIFF", "8; 9"},
        {"AI2", distinct, "DIFF_FIRST", "10; 11"},
        {"AI2", distinct, "TRIG", "12;13;14"},
        {"AI2", distinct, "PHASE", "15"},
        {"DI0", [](ChannelResults& r) { r.ACT = 129; }, "ACT", "00000081"},
        {"CNT3", [](ChannelResults& r) { r.ACT = 255; }, "ACT", "FF"},
        {"SubCNT1", [](ChannelResults& r) { r.ACT = 10; }, "ACT", "A"},
        {"BoardCNT0", [](ChannelResults& r) { r.ACT = 4096; }, "ACT", "1000"},
        {"SubBoardCNT0", [](ChannelResults& r) { r.ACT = 171; }, "ACT", "AB"},
        {"CNT0", [](ChannelResults& r) { r.ACT = -1; }, "ACT", "FFFFFFFF"},
        {"DI8", [](ChannelResults& r) { r.ACT = 4294967295.0; }, "ACT", "FFFFFFFF"},
        {"AI0", [](ChannelResults& r) { r.ACT = 1.5; }, "ACT", "1.5"},
        {"AI0", [](ChannelResults& r) { r.ACT = 1234567.8; }, "ACT", "1.23457E+06"},
        {"AI0", [](ChannelResults& r) { r.ACT = 0.00001; }, "ACT", "1E-05"},
        {"AI0", [](ChannelResults& r) { r.ACT = -0.0; }, "ACT", "-0"},
        {"AI0", [nan](ChannelResults& r) { r.ACT = nan; }, "ACT", "NAN"},
        {"AI0", [nan](ChannelResults& r) { r.AVG = nan; }, "AVG", "NAN"},
        {"AI0", [](ChannelResults& r) { r.PHASE = 180.00000020567998; }, "PHASE", "180"},
        {"CNT0", [](ChannelResults& r) { r.DIFF1_actual = 16, r.DIFF2_actual = 255; }, "DIFF",
         "10; FF"},
        {"AI1", [](ChannelResults& r) { r.DIFF1_actual = 0.25, r.DIFF2_actual = -0.5; }, "DIFF",
         "0.25; -0.5"},
        // DIFF formats only counters in hexadecimal, not digital words.
        {"DI3", [](ChannelResults& r) { r.DIFF1_actual = 10, r.DIFF2_actual = 11; }, "DIFF",
         "10; 11"},
        {"AI0", [](ChannelResults&) {}, "DIFF_FIRST", "0; 0"},
        {"AI0",
         [](ChannelResults& r) { r.DIFF1_trigger = 0.1, r.DIFF2_trigger = 0.05, r.DIFF_length = 189; },
         "TRIG", "0.1;0.05;189"},
        {"CANFD0", [](ChannelResults& r) { frame(r, 0x123, 3, {0x01, 0x02, 0x0A}); }, "LASTFRAME",
         "MSG:23, DLEN:03, DATA: 01 02 0A"},
        {"CAN1", [](ChannelResults&) {}, "LASTFRAME", "MSG:00, DLEN:00, DATA:"},
        {"CANFD1",
         [](ChannelResults& r) {
             // Both numbers go past what the answer can show in full. Of the id 0x7FF only the low
             // byte appears, as FF. The length 200 is printed unchanged as C8, while the data
             // stops after the 64 bytes the frame holds.
             frame(r, 0x7FF, 200, {});
             std::memset(r.lastFrame.data, 0xAB, sizeof r.lastFrame.data);
         },
         "LASTFRAME", "MSG:FF, DLEN:C8, DATA:" + longData},
        {"AI2", distinct, "act", "No result"},
        {"AI2", distinct, "FILT", "No result"},
        {"AI2", distinct, "", "No result"},
    };
    // clang-format on
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(std::string(c.channel) + " " + c.key);
        MeasResults store;
        ChannelResults& record = store[c.channel];
        c.fill(record);
        // With every bit set, no key is held back as not computed. The rows that expect No result,
        // such as the lower-case "act", therefore test the key itself.
        record.computedKeys = ~0u;
        EXPECT_EQ(c.expected, store.getResult(c.channel, c.key));
    }
}

const char* const kAllKeys[] = {"ACT",   "DIFF",  "MIN",        "MAX",  "AVG",       "AVG2", "RMS",
                                "ACRMS", "PHASE", "DIFF_FIRST", "TRIG", "LASTFRAME", "FILT"};

// Sends FILT to its own getter, because getResult answers No result for that key even when its bit
// is set.
std::string answer(MeasResults& store, const std::string& channel, const std::string& key)
{
    return key == "FILT" ? store.getFilterValues(channel) : store.getResult(channel, key);
}

// A zero is a measured value only where a calculator stored it: every other
// key of a record answers as a channel without record does.
TEST(MeasResultsTest, AnswersOnlyTheKeysComputedIntoTheRecord)
{
    struct Case {
        const char* name;
        unsigned int computed;
        // The keys that must answer; each key of kAllKeys not listed here must give No result.
        std::set<std::string> answered;
    };
    namespace key = result_key;
    const Case cases[] = {
        {"none", 0, {}},
        {"counter", key::ACT | key::DIFF, {"ACT", "DIFF"}},
        {"bit", key::AVG | key::ACRMS, {"AVG", "ACRMS"}},
        {"frame", key::LASTFRAME, {"LASTFRAME"}},
        {"phase", key::PHASE, {"PHASE"}},
        {"picks", key::FILT, {"FILT"}},
        {"all", ~0u, {std::begin(kAllKeys), std::end(kAllKeys)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeasResults store;
        store["X0"].computedKeys = c.computed;
        // Both sides are booleans, so a key that answers without its bit fails just like one that
        // stays silent despite it. The values are all still zero, which shows that the bit counts
        // and not the value.
        for (const char* k : kAllKeys)
            EXPECT_EQ(c.answered.count(k) == 1, answer(store, "X0", k) != "No result") << k;
    }
}

TEST(MeasResultsTest, AnswersNoResultForAChannelWithoutRecord)
{
    MeasResults store;
    // The store holds another channel, so the answer depends on the name asked for and not on an
    // empty store.
    store.addChannel("AI0");
    EXPECT_EQ("No result", store.getResult("AI1", "ACT"));
    EXPECT_EQ("No result", store.getFilterValues("AI1"));
}

TEST(MeasResultsTest, RecordsMadeButNotComputedAnswerNoResult)
{
    MeasResults store;
    // Indexing alone makes the record; addChannel on the next line is the other way to get one.
    // Neither sets a computed bit.
    store["CNT7"];
    store.addChannel("AI0");
    for (const char* channel : {"CNT7", "AI0"}) {
        for (const char* k : kAllKeys)
            EXPECT_EQ("No result", answer(store, channel, k)) << channel << " " << k;
    }
}

TEST(MeasResultsTest, JoinsPickedSamplesWithSemicolons)
{
    MeasResults store;
    store["AI0"].filterValues = {1, 2.5, 3};
    store["AI1"].filterValues = {1.5, 2};
    store["AI2"].filterValues = {1234567.0};
    store.addChannel("AI3");
    // Without this bit even a filled list would answer No result. AI3 has the bit but no samples,
    // so it answers an empty text, which differs from No result.
    for (const char* channel : {"AI0", "AI1", "AI2", "AI3"})
        store[channel].computedKeys = result_key::FILT;
    EXPECT_EQ("1;2.5;3", store.getFilterValues("AI0"));
    EXPECT_EQ("1.5;2", store.getFilterValues("AI1"));
    EXPECT_EQ("1.23457E+06", store.getFilterValues("AI2"));
    EXPECT_EQ("", store.getFilterValues("AI3"));
}

TEST(MeasResultsTest, AddingAnExistingChannelKeepsItsRecord)
{
    MeasResults store;
    store["AI0"].ACT = 5;
    store["AI0"].computedKeys = result_key::ACT;
    // Adding the name again must neither replace the record nor reset its bits, or the 5 stored
    // above would be lost.
    store.addChannel("AI0");
    EXPECT_EQ("5", store.getResult("AI0", "ACT"));
}

TEST(MeasResultsTest, FirstAddedAnalogChannelStaysTheReference)
{
    MeasResults store;
    EXPECT_EQ("", store.getReferenceChannel());
    store.addChannel("CNT0");
    store.addChannel("ai1");
    // Indexing makes a record but does not offer the channel as reference, unlike addChannel.
    store["AI7"];
    EXPECT_EQ("", store.getReferenceChannel()) << "only added names beginning with AI count";
    store.addChannel("AI2");
    store.addChannel("AI0");
    EXPECT_EQ("AI2", store.getReferenceChannel());
    // Cleaning drops the records but keeps the reference name, so the AI0 added next finds the
    // place taken by AI2.
    store.clean();
    store.addChannel("AI0");
    EXPECT_EQ("AI2", store.getReferenceChannel());
}

TEST(MeasResultsTest, CleanForgetsRecordsReferenceDataAndValidity)
{
    MeasResults store;
    store.addChannel("AI0");
    store["CNT0"].ACT = 3;
    store.getRefChannelDerivedValues().assign(4, 1.0);
    store.getRefChannelCorrectedValues().assign(4, 2.0);
    store.setDataValid(true);

    store.clean();

    EXPECT_FALSE(store.getDataValid());
    EXPECT_EQ("No result", store.getResult("AI0", "ACT"));
    EXPECT_EQ("No result", store.getResult("CNT0", "ACT"));
    EXPECT_TRUE(store.getRefChannelDerivedValues().empty());
    EXPECT_TRUE(store.getRefChannelCorrectedValues().empty());
    // The name outlives the cleaning, although the reference channel's record and both of its
    // vectors are gone.
    EXPECT_EQ("AI0", store.getReferenceChannel());
}

// A store with one marked record per kind of channel name.
struct MarkedStore {
    MarkedStore()
    {
        for (const std::string& name : names) {
            ChannelResults& r = store[name];
            r.ACT = 7;
            r.DIFF_length = 7;
            r.filterValues = {1.0};
            frame(r, 0x55, 1, {0xFF});
            // Set so that clearing has bits to take back; isZero requires them to be 0 again.
            r.computedKeys = ~0u;
        }
        store.getRefChannelDerivedValues().assign(2, 1.0);
        store.setDataValid(true);
    }

    // Looks at the members the constructor marked and at no others. A single surviving mark makes
    // it false, so a record counts as zeroed when all its marks are gone.
    bool isZero(const std::string& name)
    {
        auto guard = store.lock();
        // Indexing makes a record that is not there, so a removed record cannot be told from a
        // zeroed one here.
        const ChannelResults& r = store[name];
        const BOARD_CAN_FD_FRAME_NG zeroFrame{};
        return r.ACT == 0 && r.DIFF_length == 0 && r.filterValues.empty() &&
               std::memcmp(&r.lastFrame, &zeroFrame, sizeof zeroFrame) == 0 && r.computedKeys == 0;
    }

    const std::set<std::string> names{"AI3",       "AI30",         "AI-1", "CNT3",  "SubCNT1",
                                      "BoardCNT0", "SubBoardCNT0", "DI0",  "CANFD1"};
    MeasResults store;
};

TEST(MeasResultsTest, ClearingAChannelTypeZeroesExactlyItsRecords)
{
    struct Case {
        const char* prefix;
        // 100000 selects every channel of the type, and then "CNT" also reaches SubCNT1 and
        // BoardCNT0. Any other number selects the one channel named prefix plus number: "AI" with
        // 3 zeroes AI3 but not AI30, "CNT" with 1 leaves SubCNT1 alone, and -1 means AI-1.
        int number;
        std::set<std::string> zeroed;
    };
    const Case cases[] = {
        {"CNT", 100000, {"CNT3", "SubCNT1", "BoardCNT0", "SubBoardCNT0"}},
        {"AI", 100000, {"AI3", "AI30", "AI-1"}},
        {"AI", 3, {"AI3"}},
        {"AI", -1, {"AI-1"}},
        {"CNT", 1, {}},
        {"CANFD", 1, {"CANFD1"}},
        {"DISCRET", 100000, {}},
        {"DISCRET", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + " " + std::to_string(c.number));
        // Each case needs a fresh store, since records zeroed by an earlier case would count as
        // zeroed in the next.
        MarkedStore marked;
        marked.store.clearChannelType(c.prefix, c.number);
        for (const std::string& name : marked.names)
            EXPECT_EQ(c.zeroed.count(name) == 1, marked.isZero(name)) << name;
        // Clearing a type touches records only. Validity and the reference vector stay, even when
        // the AI records themselves are zeroed.
        EXPECT_TRUE(marked.store.getDataValid());
        EXPECT_EQ(2u, marked.store.getRefChannelDerivedValues().size());
    }
}

// Its zeros were not measured: the record answers again once a calculator
// stores into it.
TEST(MeasResultsTest, ZeroedRecordAnswersNoResult)
{
    MarkedStore marked;
    marked.store.clearChannelType("CNT", 3);
    for (const char* k : kAllKeys)
        EXPECT_EQ("No result", answer(marked.store, "CNT3", k)) << k;
    // A record of another type keeps both its value and its bits.
    EXPECT_EQ("7", marked.store.getResult("AI3", "ACT"));
}

TEST(MeasResultsTest, ChoosingAnotherReferenceChannelEmptiesTheReferenceVectors)
{
    MeasResults store;
    store.addChannel("AI0");
    store.getRefChannelDerivedValues().assign(4, 1.0);
    store.getRefChannelCorrectedValues().assign(4, 2.0);

    // Choosing the current reference again changes nothing; the vectors are emptied only when the
    // name differs, as they belong to the former channel.
    store.chooseReferenceChannel("AI0");
    EXPECT_EQ(4u, store.getRefChannelDerivedValues().size()) << "the same channel keeps them";
    EXPECT_EQ(4u, store.getRefChannelCorrectedValues().size());

    store.chooseReferenceChannel("AI2");
    EXPECT_EQ("AI2", store.getReferenceChannel());
    EXPECT_TRUE(store.getRefChannelDerivedValues().empty());
    EXPECT_TRUE(store.getRefChannelCorrectedValues().empty());

    // An empty name gives up the reference, which reopens the place for the next AI channel added.
    // Without this call AI2 would stay.
    store.chooseReferenceChannel("");
    store.addChannel("AI5");
    EXPECT_EQ("AI5", store.getReferenceChannel()) << "with none chosen, the next added counts";
}

} // namespace
