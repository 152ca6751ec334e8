#pragma once

#include "channel_result_filter.h"
#include "channel_results.h"
#include "uni_struct_wrap.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <utility>
#include <vector>

// Turns one channel's record into the answer text of one result key. The
// formatters of a store share its member table and its `current` pointer, so
// the caller serialises every formatResult call and keeps the record stable
// until it returns (the results store's guard does both).
class ChannelResultFormatter {
public:
    virtual ~ChannelResultFormatter();

    virtual std::string formatResult(const std::string& channel,
                                     const ChannelResults& results) const = 0;
};

// One member, "%G".
template <class T>
class ChannelResultFormatterT : public ChannelResultFormatter {
public:
    ChannelResultFormatterT(const std::string& member,
                            uni::StructWrap<ChannelResults, std::string>& wrap);

    std::string formatResult(const std::string& channel,
                             const ChannelResults& results) const override;

private:
    std::string memberName;
    uni::StructWrap<ChannelResults, std::string>& wrap;
};

// Two members, "%G; %G".
template <class P>
class ChannelResultFormatterPairT : public ChannelResultFormatter {
public:
    ChannelResultFormatterPairT(const std::string& member, const std::string& member2,
                                uni::StructWrap<ChannelResults, std::string>& wrap);

    std::string formatResult(const std::string& channel,
                             const ChannelResults& results) const override;

private:
    std::string memberName;
    std::string memberName2;
    uni::StructWrap<ChannelResults, std::string>& wrap;
};

// One member; the first filter that applies to the channel formats it,
// otherwise "%G".
template <class T>
class FilteredChannelResultFormatterT : public ChannelResultFormatter {
public:
    FilteredChannelResultFormatterT(const std::string& member,
                                    uni::StructWrap<ChannelResults, std::string>& wrap,
                                    const std::vector<boost::shared_ptr<Filter>>& filters);

    std::string formatResult(const std::string& channel,
                             const ChannelResults& results) const override;

private:
    std::string memberName;
    uni::StructWrap<ChannelResults, std::string>& wrap;
    std::vector<boost::shared_ptr<Filter>> filters;
};

// Two members joined by "; "; the first filter that applies to the channel
// formats both, otherwise "%G; %G".
template <class P>
class FilteredChannelResultFormatterPairT : public ChannelResultFormatter {
public:
    FilteredChannelResultFormatterPairT(const std::string& member, const std::string& member2,
                                        uni::StructWrap<ChannelResults, std::string>& wrap,
                                        const std::vector<boost::shared_ptr<Filter>>& filters);

    std::string formatResult(const std::string& channel,
                             const ChannelResults& results) const override;

private:
    std::string memberName;
    std::string memberName2;
    uni::StructWrap<ChannelResults, std::string>& wrap;
    std::vector<boost::shared_ptr<Filter>> filters;
};

// The members named in a ';'-separated list (an empty piece is a name too),
// each "%G", joined by ';'.
template <class T>
class ChannelResultFormatterStringT : public ChannelResultFormatter {
public:
    ChannelResultFormatterStringT(const std::string& memberList,
                                  uni::StructWrap<ChannelResults, std::string>& wrap);

    std::string formatResult(const std::string& channel,
                             const ChannelResults& results) const override;

private:
    // The list is split once here rather than on every query.
    std::vector<std::string> memberNames;
    uni::StructWrap<ChannelResults, std::string>& wrap;
};

// The record's newest CAN or CAN-FD frame: "MSG:", ", DLEN:", ", DATA:" and
// the data bytes, all "%02X". Reads the frame directly, not through the
// member table.
class ChannelResultFormatterCANFD : public ChannelResultFormatter {
public:
    ChannelResultFormatterCANFD(const std::string& name,
                                uni::StructWrap<ChannelResults, std::string>& wrap);

    std::string formatResult(const std::string& channel,
                             const ChannelResults& results) const override;

    static std::string formatHex(unsigned char value);

private:
    std::string memberName;
    uni::StructWrap<ChannelResults, std::string>& wrap;
};

extern template class ChannelResultFormatterT<double>;
extern template class ChannelResultFormatterPairT<std::pair<double, double>>;
extern template class FilteredChannelResultFormatterT<double>;
extern template class FilteredChannelResultFormatterPairT<std::pair<double, double>>;
extern template class ChannelResultFormatterStringT<double>;
