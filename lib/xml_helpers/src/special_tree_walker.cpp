/*
 * Turns the steps of traverse() into calls of two optional callbacks, each guarded by the show
 * mask. Whatever the mask or the callbacks do, the handlers return true, so they do not cut a walk
 * short.
 */
#include "special_tree_walker.h"

#include "xml_show_mask.h"

namespace xpugi {
namespace Traversal {
namespace special {

TreeWalker::TreeWalker(unsigned showMask, Callback enter, Callback leave)
    : m_showMask(showMask), m_enter(std::move(enter)), m_leave(std::move(leave))
{
}

bool TreeWalker::begin(pugi::xml_node& node)
{
    // The root is entered like any node below it.
    return TreeWalker::for_each(node);
}

bool TreeWalker::for_each(pugi::xml_node& node)
{
    // The mask only silences the callback; a hidden node's children are still walked.
    if (handleShowFlags(node) && m_enter)
        m_enter(node);
    return true;
}

bool TreeWalker::end_for_each(pugi::xml_node& node)
{
    if (handleShowFlags(node) && m_leave)
        m_leave(node);
    return true;
}

bool TreeWalker::handleShowFlags(const pugi::xml_node& node) const
{
    return detail::isShown(m_showMask, node);
}

} // namespace special
} // namespace Traversal
} // namespace xpugi
