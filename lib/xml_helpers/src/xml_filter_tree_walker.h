#pragma once

#include "xml_node_filter.h"
#include "xml_tree_walker.h"

namespace xpugi {
namespace Traversal {

// A TreeWalker that asks the filter about every shown node; a filter answer
// other than accept or skip ends the whole walk with false. Children of a
// skipped node are still visited. The filter must outlive the walker.
class FilterTreeWalker : public TreeWalker {
public:
    FilterTreeWalker(unsigned showMask, const NodeFilter& filter, Callback callback);

    bool for_each(pugi::xml_node& node) override;

private:
    const NodeFilter* m_filter;
};

} // namespace Traversal
} // namespace xpugi
