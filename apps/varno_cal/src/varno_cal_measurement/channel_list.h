#pragma once

#include <cstdint>
#include <map>
#include <vector>

// Channel count and one usage value per channel, by channel type.
class ChannelList {
public:
    enum class ChannelType : std::int32_t {};
    // Stored and returned as given, never interpreted.
    enum class EChannelTypes : std::int32_t {};

    ChannelList();
    ~ChannelList();

    // Forgets all counts and leaves the types 0 to 6 with no channels.
    void clear();
    int getNumAllChannels() const;
    int getNumChannel(ChannelType type) const;
    // 0 for a type without entry or an index outside its channels.
    EChannelTypes getChannelUsed(ChannelType type, int index) const;
    // Ignored for a type without entry or an index outside its channels.
    void setChannelUsed(ChannelType type, int index, EChannelTypes value);
    // Every channel of the type starts again at 0. A negative count is
    // stored and then raises std::length_error.
    void setNumChannel(ChannelType type, int count);

private:
    std::map<ChannelType, int> channelCounts;
    std::map<ChannelType, std::vector<EChannelTypes>> channelUsed;
};
