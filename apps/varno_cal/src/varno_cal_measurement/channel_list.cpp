/*
 * Keeps a count and a vector of usage values per channel type in two maps. setNumChannel writes
 * both, so it has to run before setChannelUsed can store anything for a type. The getters look
 * entries up with find, so asking for an unknown type adds none.
 */
#include "channel_list.h"

#include <cstddef>
#include <stdexcept>

ChannelList::ChannelList()
{
    clear();
}

ChannelList::~ChannelList() = default;

void ChannelList::clear()
{
    channelCounts.clear();
    channelUsed.clear();
    // Indexing alone inserts an empty vector for the type. The counts stay without entries, so
    // getNumChannel answers 0 through its fallback.
    for (std::int32_t type = 0; type <= 6; ++type)
        channelUsed[static_cast<ChannelType>(type)];
}

int ChannelList::getNumAllChannels() const
{
    // Summed wide: the counts are the caller's and may be anything.
    std::int64_t sum = 0;
    for (const auto& entry : channelCounts)
        sum += entry.second;
    return static_cast<int>(sum);
}

int ChannelList::getNumChannel(ChannelType type) const
{
    const auto entry = channelCounts.find(type);
    return entry == channelCounts.end() ? 0 : entry->second;
}

ChannelList::EChannelTypes ChannelList::getChannelUsed(ChannelType type, int index) const
{
    const auto entry = channelUsed.find(type);
    if (entry == channelUsed.end() || index < 0 ||
        static_cast<std::size_t>(index) >= entry->second.size())
        return EChannelTypes{};
    return entry->second[static_cast<std::size_t>(index)];
}

void ChannelList::setChannelUsed(ChannelType type, int index, EChannelTypes value)
{
    const auto entry = channelUsed.find(type);
    if (entry == channelUsed.end() || index < 0 ||
        static_cast<std::size_t>(index) >= entry->second.size())
        return;
    entry->second[static_cast<std::size_t>(index)] = value;
}

void ChannelList::setNumChannel(ChannelType type, int count)
{
    channelCounts[type] = count;
    // Tested before the cast below, which would turn -1 into the largest size_t. The throw leaves
    // the type's usage vector as it was.
    if (count < 0)
        throw std::length_error("cannot create std::vector larger than max_size()");
    channelUsed[type] = std::vector<EChannelTypes>(static_cast<std::size_t>(count));
}
