/*
 * Stores, merges, validates and prints the record of where a channel's value lies in a scan. The
 * constructors and setters take values as given, so a descriptor may stay incomplete until check()
 * is asked. mergeSampleDescriptor() can be called repeatedly to build up a group and ends with
 * that same check.
 */
#include "sample_descriptor.h"

#include <ostream>
#include <sstream>

namespace acq_common {

std::ostream& operator<<(std::ostream& out, const ChannelType& type)
{
    return out << std::dec << static_cast<int32_t>(type);
}

// Mask and size stay 0, so check() fails until both are filled; the mask has no setter and is
// assigned directly or through a merge.
SampleDescriptor::SampleDescriptor(ChannelType type) : channelType(type)
{
}

SampleDescriptor::SampleDescriptor(ChannelType type, uint32_t channelNr, DataBitOffset offset,
                                   DataBitMask mask, DataBitSize size)
    : channelType(type), channelNr(channelNr), offset(offset), dataMask(mask), dataSize(size)
{
}

SampleDescriptor::SampleDescriptor(ChannelType type, uint32_t channelNr, DataBitOffset offset,
                                   DataBitMask mask, DataBitSize size, BoardReadDataIndex readIndex)
    : channelType(type), channelNr(channelNr), offset(offset), dataMask(mask), dataSize(size),
      boardReadDataIdx(readIndex)
{
}

void SampleDescriptor::setChannelNr(uint32_t nr)
{
    channelNr = nr;
}

void SampleDescriptor::setOffset(DataBitOffset bitOffset)
{
    offset = bitOffset;
}

void SampleDescriptor::setDataSize(DataBitSize bits)
{
    dataSize = bits;
}

void SampleDescriptor::setBoardReadDataIndex(BoardReadDataIndex index)
{
    boardReadDataIdx = index;
}

bool SampleDescriptor::check() const
{
    return static_cast<int32_t>(channelType) <= 9 && dataMask.value != 0 && dataSize.value != 0;
}

bool SampleDescriptor::mergeSampleDescriptor(const SampleDescriptor& other, uint32_t channelNr,
                                             DataBitOffset offset, uint32_t sizeBits)
{
    channelType = other.channelType;
    this->channelNr = channelNr;
    this->offset = offset;
    dataSize = DataBitSize(sizeBits);
    // The mask alone accumulates over calls while the other fields are overwritten: 0x1 merged
    // with 0x4 gives 0x5. Nothing is shifted, so both masks must count bits from the same origin.
    dataMask = DataBitMask(dataMask.value | other.dataMask.value);
    boardReadDataIdx = BoardReadDataIndex(0);
    // On false the fields have already changed, for instance with sizeBits 0; nothing is rolled
    // back.
    return check();
}

void SampleDescriptor::dump(std::ostream& out) const
{
    // Formatted apart so that the caller's stream flags cannot change the
    // mask's letter case.
    std::ostringstream mask;
    mask << std::hex << std::nouppercase << dataMask.value;
    out << std::dec << "ChannelType = " << channelType << ", "
        << "ChannelNr = " << channelNr << ", "
        << "Offset = " << offset.value << ", "
        << "DataSize = " << dataSize.value << ", "
        << "BoardReadDataIdx = " << boardReadDataIdx.value << ", "
        << "DataMask = " << mask.str() << "\n";
}

} // namespace acq_common
