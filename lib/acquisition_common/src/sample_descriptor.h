#pragma once

#include <cstdint>
#include <iosfwd>

namespace acq_common {

enum class ChannelType : int32_t {
    AI = 0,
    CNT = 1,
    SubCNT = 2,
    DISCRET = 3,
    BoardCNT = 4,
    SubBoardCNT = 5,
};

// The type as a signed decimal number.
std::ostream& operator<<(std::ostream& out, const ChannelType& type);

// Where one channel's value lies in a scan of its board.
class SampleDescriptor {
public:
    // Bit position of the value inside one scan.
    struct DataBitOffset {
        constexpr explicit DataBitOffset(uint32_t bits = 0) : value(bits) {}
        constexpr operator uint32_t() const { return value; }
        uint32_t value;
    };

    struct DataBitMask {
        constexpr explicit DataBitMask(uint64_t mask = 0) : value(mask) {}
        constexpr operator uint64_t() const { return value; }
        uint64_t value;
    };

    // Width of the value in bits.
    struct DataBitSize {
        constexpr explicit DataBitSize(uint32_t bits = 0) : value(bits) {}
        constexpr operator uint32_t() const { return value; }
        constexpr uint32_t getBytes() const { return (value + 7) / 8; }
        uint32_t value;
    };

    struct BoardReadDataIndex {
        static constexpr uint32_t NOT_SET = 0xFFFFFFFF;
        constexpr explicit BoardReadDataIndex(uint32_t index = NOT_SET) : value(index) {}
        constexpr operator uint32_t() const { return value; }
        uint32_t value;
    };

    SampleDescriptor() = default;
    explicit SampleDescriptor(ChannelType type);
    SampleDescriptor(ChannelType type, uint32_t channelNr, DataBitOffset offset, DataBitMask mask,
                     DataBitSize size);
    SampleDescriptor(ChannelType type, uint32_t channelNr, DataBitOffset offset, DataBitMask mask,
                     DataBitSize size, BoardReadDataIndex readIndex);

    void setChannelNr(uint32_t nr);
    void setOffset(DataBitOffset bitOffset);
    void setDataSize(DataBitSize bits);
    void setBoardReadDataIndex(BoardReadDataIndex index);

    // A known type with a mask and a width.
    bool check() const;
    // Gathers the bits of a digital group: takes the other's type, ORs its
    // mask into this one and places the group at channelNr and offset.
    bool mergeSampleDescriptor(const SampleDescriptor& other, uint32_t channelNr,
                               DataBitOffset offset, uint32_t sizeBits);
    // One line with every field; the stream is left in decimal mode.
    void dump(std::ostream& out) const;

    ChannelType channelType = ChannelType::AI;
    uint32_t channelNr = 0;
    DataBitOffset offset;
    DataBitMask dataMask;
    DataBitSize dataSize;
    BoardReadDataIndex boardReadDataIdx;
};

} // namespace acq_common
