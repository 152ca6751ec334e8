#pragma once

#include "channel_results.h"
#include "uni_struct_wrap.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class ChannelResultFormatter;

void createChannelResultWrapper(uni::StructWrap<ChannelResults, std::string>& wrap);

// The results of the running measurement, shared by the measurement thread
// (writes) and the worker thread (queries, resets).
//
// Every operation takes the store's guard itself. operator[] and the two
// reference-vector accessors hand out references that stay valid and
// consistent only while the caller holds lock(); writers take it around
// each batch of writes. The guard is recursive, so the operations may be
// called while holding it. Lock order: the measurement lock before this
// guard, never after it.
class MeasResults {
public:
    using Guard = std::unique_lock<std::recursive_mutex>;

    MeasResults();
    ~MeasResults();
    MeasResults(const MeasResults&) = delete;
    MeasResults& operator=(const MeasResults&) = delete;

    Guard lock() const;

    // Inserts a zero record unless one exists; while there is no phase
    // reference channel, the first name beginning with "AI" becomes it.
    void addChannel(const std::string& name);
    ChannelResults& operator[](const std::string& name);

    // "No result" for an unknown channel or key, and for a key that no
    // calculator has computed into the record; keys are case-sensitive.
    std::string getResult(const std::string& channel, const std::string& key);
    std::string getFilterValues(const std::string& channel) const;

    // Cleared by clean(), by whoever ends a measurement and by a channel
    // update, so that queries never answer data of a stopped acquisition,
    // or data made with settings no longer in force, as current.
    bool getDataValid() const;
    void setDataValid(bool valid);

    void clean();
    // `number` 100000 zeroes every record whose name contains `prefix`;
    // any other number zeroes only the record named prefix + number.
    void clearChannelType(const std::string& prefix, int number);

    std::string getReferenceChannel() const;
    // Makes `name` (empty for none) the phase reference channel. Another
    // channel's reference vectors are emptied with the change: no phase may
    // be taken against them.
    void chooseReferenceChannel(const std::string& name);
    std::vector<double>& getRefChannelDerivedValues();
    std::vector<double>& getRefChannelCorrectedValues();

private:
    mutable std::recursive_mutex guard;
    std::map<std::string, ChannelResults> channelResults;
    std::vector<double> refDerivedValues;
    std::vector<double> refCorrectedValues;
    std::string referenceChannel;
    uni::StructWrap<ChannelResults, std::string> resultWrap;
    std::atomic<bool> dataValid{false};
    // Declared after resultWrap: the formatters refer to it and go first.
    std::map<std::string, boost::shared_ptr<ChannelResultFormatter>> formatters;
    // Result key -> its bit in a record's computedKeys.
    std::map<std::string, unsigned int> keyBits;
};
