/*
 * Passes to the callback the traversed nodes whose kind the mask selects.
 */
#include "xml_tree_walker.h"

#include "xml_show_mask.h"

namespace xpugi {
namespace Traversal {

TreeWalker::TreeWalker(unsigned showMask, Callback callback)
    : m_showMask(showMask), m_callback(std::move(callback))
{
}

TreeWalker::~TreeWalker() = default;

bool TreeWalker::for_each(pugi::xml_node& node)
{
    if (handleShowFlags(node) && m_callback)
        m_callback(node);
    // True keeps the traversal going, so the children of an unselected node are still visited.
    return true;
}

bool TreeWalker::handleShowFlags(const pugi::xml_node& node) const
{
    return detail::isShown(m_showMask, node);
}

} // namespace Traversal
} // namespace xpugi
