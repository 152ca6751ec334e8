/*
 * Walks a node's children backwards through previous_sibling; rbegin starts at the last child, and
 * both ends of a range carry the parent so that they compare equal after the first child.
 */
#include "xml_node_reverse_iterator.h"

namespace pugi {

xml_node_reverse_iterator::xml_node_reverse_iterator(const xml_node& node)
    : m_node(node), m_parent(node.parent())
{
}

xml_node_reverse_iterator::xml_node_reverse_iterator(const xml_node& node, const xml_node& parent)
    : m_node(node), m_parent(parent)
{
}

bool xml_node_reverse_iterator::operator==(const xml_node_reverse_iterator& other) const
{
    // With the node alone, the ends of two different parents' ranges would compare equal, both
    // nodes being empty.
    return m_node == other.m_node && m_parent == other.m_parent;
}

bool xml_node_reverse_iterator::operator!=(const xml_node_reverse_iterator& other) const
{
    return !(*this == other);
}

xml_node& xml_node_reverse_iterator::operator*() const
{
    return m_node;
}

xml_node* xml_node_reverse_iterator::operator->() const
{
    return &m_node;
}

xml_node_reverse_iterator& xml_node_reverse_iterator::operator++()
{
    m_node = m_node.previous_sibling();
    return *this;
}

xml_node_reverse_iterator xml_node_reverse_iterator::operator++(int)
{
    xml_node_reverse_iterator previous = *this;
    ++*this;
    return previous;
}

} // namespace pugi

namespace xpugi {

pugi::xml_node_reverse_iterator rbegin(pugi::xml_node node)
{
    // Without children last_child is empty, so this equals rend and a loop body never runs.
    return pugi::xml_node_reverse_iterator(node.last_child(), node);
}

pugi::xml_node_reverse_iterator rend(pugi::xml_node node)
{
    return pugi::xml_node_reverse_iterator(pugi::xml_node(), node);
}

} // namespace xpugi
