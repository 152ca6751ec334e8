#pragma once

#include <pugixml.hpp>

namespace xpugi {
namespace Traversal {

// Decides for FilterTreeWalker what happens to a shown node: 1 accept (the
// callback is called), 3 skip, any other value stops the walk.
class NodeFilter {
public:
    virtual ~NodeFilter() = default;
    virtual int acceptNode(pugi::xml_node node) const = 0;
};

} // namespace Traversal
} // namespace xpugi
