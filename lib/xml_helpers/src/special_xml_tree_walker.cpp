/*
 * Walks a pugixml tree without recursion, steering by child, sibling and parent links. The hook
 * defaults given here let the walk go on.
 */
#include "special_xml_tree_walker.h"

namespace xpugi {
namespace Traversal {
namespace special {

XmlTreeWalker::~XmlTreeWalker() = default;

bool XmlTreeWalker::begin(pugi::xml_node&)
{
    return true;
}

bool XmlTreeWalker::end_for_each(pugi::xml_node&)
{
    return true;
}

bool XmlTreeWalker::end(pugi::xml_node&)
{
    return true;
}

bool traverse(pugi::xml_node& root, XmlTreeWalker& walker)
{
    walker.m_depth = -1;
    if (!walker.begin(root))
        return false;

    pugi::xml_node node = root.first_child();
    if (node) {
        ++walker.m_depth;
        do {
            if (!walker.for_each(node))
                return false;
            if (node.first_child()) {
                ++walker.m_depth;
                node = node.first_child();
            } else if (node.next_sibling()) {
                if (!walker.end_for_each(node))
                    return false;
                node = node.next_sibling();
            } else {
                // Climbs from a last child until a node with a next sibling, or the root, is
                // reached. With b the only child of a, and c following a below the root, b is left
                // at depth 0, then a is left, and the walk enters c.
                while (!node.next_sibling() && node != root && node.parent()) {
                    --walker.m_depth;
                    if (!walker.end_for_each(node))
                        return false;
                    node = node.parent();
                }
                // Reaching the root ends the walk, so its own siblings are not entered.
                if (node != root) {
                    if (!walker.end_for_each(node))
                        return false;
                    node = node.next_sibling();
                }
            }
        } while (node && node != root);
    }
    return walker.end(root);
}

} // namespace special
} // namespace Traversal
} // namespace xpugi
