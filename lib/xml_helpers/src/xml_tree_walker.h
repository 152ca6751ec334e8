#pragma once

#include <boost/function.hpp>
#include <pugixml.hpp>

namespace xpugi {
namespace Traversal {

// Calls the callback for every node below the start node whose kind the
// show mask selects (bit kind - 1; bit 31 the empty node), in document
// order, when run by pugi::xml_node::traverse.
class TreeWalker : public pugi::xml_tree_walker {
public:
    using Callback = boost::function<void(pugi::xml_node&)>;

    TreeWalker(unsigned showMask, Callback callback);
    ~TreeWalker() override;

    bool for_each(pugi::xml_node& node) override;
    bool handleShowFlags(const pugi::xml_node& node) const;

protected:
    unsigned m_showMask;
    Callback m_callback;
};

} // namespace Traversal
} // namespace xpugi
