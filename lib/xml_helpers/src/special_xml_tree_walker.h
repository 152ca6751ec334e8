#pragma once

#include <pugixml.hpp>

namespace xpugi {
namespace Traversal {
namespace special {

class XmlTreeWalker;

// Depth-first walk in document order below `root`: begin(root), then for
// every node below it for_each on entering and end_for_each after its
// subtree, then end(root). Any call returning false ends the walk with
// false; otherwise the result of end(root).
bool traverse(pugi::xml_node& root, XmlTreeWalker& walker);

// Walker of traverse(). depth() is the level below the root (0 for its
// children) during for_each; during end_for_each a last child already sees
// its parent's level.
class XmlTreeWalker {
public:
    XmlTreeWalker() = default;
    virtual ~XmlTreeWalker();

    virtual bool begin(pugi::xml_node& node);
    virtual bool for_each(pugi::xml_node& node) = 0;
    virtual bool end_for_each(pugi::xml_node& node);
    virtual bool end(pugi::xml_node& node);

    int depth() const { return m_depth; }

private:
    friend bool traverse(pugi::xml_node& root, XmlTreeWalker& walker);
    int m_depth = 0;
};

} // namespace special
} // namespace Traversal
} // namespace xpugi
