#pragma once

#include <pugixml.hpp>

#include <exception>
#include <string>

namespace xpugi {

class xml_element_exception : public std::exception {
public:
    explicit xml_element_exception(std::string message);
    const char* what() const noexcept override;

private:
    std::string m_message;
};

// A node that is an element or empty, never another kind; the node
// operations of the base stay available.
class xml_element : public pugi::xml_node {
public:
    xml_element() = default;
    // Throws xml_element_exception ("Invalid node type") for any other kind.
    xml_element(pugi::xml_node node);

    std::string getNodeName() const;

    bool hasAttributes() const;
    bool has_attributes() const { return hasAttributes(); }
    bool hasAttribute(const std::string& name) const;
    bool has_attribute(const std::string& name) const { return hasAttribute(name); }
    // "" when there is no such attribute.
    std::string getAttribute(const std::string& name) const;
    std::string get_attribute(const std::string& name) const { return getAttribute(name); }
    // Sets the first attribute of that name, appending it when missing.
    bool setAttribute(const std::string& name, const std::string& value);
    bool set_attribute(const std::string& name, const std::string& value)
    {
        return setAttribute(name, value);
    }
    bool hasChildNodes() const;
    bool has_child_nodes() const { return hasChildNodes(); }

    // Puts a copy of `replacement` in the place of the child `old`; the
    // empty element when nothing was inserted.
    xml_element replace_copy(xml_element replacement, xml_element old);

    xml_element append_child(const std::string& name);
    xml_element prepend_child(const std::string& name);
    pugi::xml_node append_child(pugi::xml_node_type type);
    pugi::xml_node prepend_child(pugi::xml_node_type type);
};

} // namespace xpugi
