/*
 * Puts shown nodes to a filter and passes the accepted ones to the callback.
 */
#include "xml_filter_tree_walker.h"

namespace xpugi {
namespace Traversal {

namespace {
constexpr int FilterAccept = 1;
constexpr int FilterSkip = 3;
} // namespace

FilterTreeWalker::FilterTreeWalker(unsigned showMask, const NodeFilter& filter, Callback callback)
    : TreeWalker(showMask, std::move(callback)), m_filter(&filter)
{
}

bool FilterTreeWalker::for_each(pugi::xml_node& node)
{
    // Hidden nodes return before the filter is asked, so its answer cannot end the walk at one of
    // them.
    if (!handleShowFlags(node))
        return true;
    switch (m_filter->acceptNode(node)) {
    case FilterAccept:
        if (m_callback)
            m_callback(node);
        return true;
    case FilterSkip:
        return true;
    default:
        return false;
    }
}

} // namespace Traversal
} // namespace xpugi
