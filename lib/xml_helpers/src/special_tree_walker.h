#pragma once

#include "special_xml_tree_walker.h"

#include <boost/function.hpp>

namespace xpugi {
namespace Traversal {
namespace special {

// Calls the enter callback on entering and the leave callback on leaving
// every node whose kind the show mask selects. The root of the walk gets
// the enter callback (through begin) but no leave callback.
class TreeWalker : public XmlTreeWalker {
public:
    using Callback = boost::function<void(pugi::xml_node&)>;

    TreeWalker(unsigned showMask, Callback enter, Callback leave);

    bool begin(pugi::xml_node& node) override;
    bool for_each(pugi::xml_node& node) override;
    bool end_for_each(pugi::xml_node& node) override;
    bool handleShowFlags(const pugi::xml_node& node) const;

private:
    unsigned m_showMask;
    Callback m_enter;
    Callback m_leave;
};

} // namespace special
} // namespace Traversal
} // namespace xpugi
