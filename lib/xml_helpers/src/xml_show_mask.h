#pragma once

#include <pugixml.hpp>

namespace xpugi {
namespace Traversal {
namespace detail {

// Bit (kind - 1) of the show mask stands for a node kind; the empty node
// (kind 0) is bit 31.
inline bool isShown(unsigned showMask, const pugi::xml_node& node)
{
    const unsigned kind = static_cast<unsigned>(node.type());
    const unsigned bit = kind == 0 ? 31u : kind - 1;
    return (showMask >> bit) & 1u;
}

} // namespace detail
} // namespace Traversal
} // namespace xpugi
