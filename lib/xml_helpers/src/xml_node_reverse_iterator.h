#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <iterator>

namespace pugi {

// Walks a node's children from the last to the first; the end has an empty
// current node.
class xml_node_reverse_iterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = xml_node;
    using difference_type = std::ptrdiff_t;
    using pointer = xml_node*;
    using reference = xml_node&;

    xml_node_reverse_iterator() = default;
    explicit xml_node_reverse_iterator(const xml_node& node);
    xml_node_reverse_iterator(const xml_node& node, const xml_node& parent);

    bool operator==(const xml_node_reverse_iterator& other) const;
    bool operator!=(const xml_node_reverse_iterator& other) const;

    xml_node& operator*() const;
    xml_node* operator->() const;

    // Advancing the end is not allowed.
    xml_node_reverse_iterator& operator++();
    xml_node_reverse_iterator operator++(int);

private:
    mutable xml_node m_node;
    xml_node m_parent;
};

} // namespace pugi

namespace xpugi {

pugi::xml_node_reverse_iterator rbegin(pugi::xml_node node);
pugi::xml_node_reverse_iterator rend(pugi::xml_node node);

} // namespace xpugi
