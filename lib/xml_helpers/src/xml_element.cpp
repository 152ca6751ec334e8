/*
 * Wraps pugixml nodes in a type whose constructor checks the node kind, and adds string-based
 * access on top. Methods that return an xml_element send their result through that constructor,
 * while the overloads taking a node type hand back a plain node.
 */
#include "xml_element.h"

#include <utility>

namespace xpugi {

xml_element_exception::xml_element_exception(std::string message) : m_message(std::move(message))
{
}

const char* xml_element_exception::what() const noexcept
{
    return m_message.c_str();
}

xml_element::xml_element(pugi::xml_node node) : pugi::xml_node(node)
{
    // The null node passes, so a failed insertion comes back as an empty element instead of an
    // exception.
    if (node.type() != pugi::node_element && node.type() != pugi::node_null)
        throw xml_element_exception("Invalid node type");
}

std::string xml_element::getNodeName() const
{
    return name();
}

bool xml_element::hasAttributes() const
{
    return static_cast<bool>(first_attribute());
}

bool xml_element::hasAttribute(const std::string& name) const
{
    return static_cast<bool>(attribute(name.c_str()));
}

std::string xml_element::getAttribute(const std::string& name) const
{
    return attribute(name.c_str()).value();
}

bool xml_element::setAttribute(const std::string& name, const std::string& value)
{
    pugi::xml_attribute existing = attribute(name.c_str());
    // On an empty element the append gives a null attribute, and set_value then returns false.
    if (!existing)
        existing = append_attribute(name.c_str());
    return existing.set_value(value.c_str());
}

bool xml_element::hasChildNodes() const
{
    return static_cast<bool>(first_child());
}

xml_element xml_element::replace_copy(xml_element replacement, xml_element old)
{
    pugi::xml_node copy = insert_copy_before(replacement, old);
    // The old child goes only once the copy is in, so a failed insertion keeps it.
    if (copy)
        remove_child(old);
    return xml_element(copy);
}

xml_element xml_element::append_child(const std::string& name)
{
    // The base is named explicitly, since an unqualified call would pick this overload again and
    // recurse without end.
    return xml_element(pugi::xml_node::append_child(name.c_str()));
}

xml_element xml_element::prepend_child(const std::string& name)
{
    return xml_element(pugi::xml_node::prepend_child(name.c_str()));
}

pugi::xml_node xml_element::append_child(pugi::xml_node_type type)
{
    return pugi::xml_node::append_child(type);
}

pugi::xml_node xml_element::prepend_child(pugi::xml_node_type type)
{
    return pugi::xml_node::prepend_child(type);
}

} // namespace xpugi
