/*
 * Offers free functions over pugixml for text access, copying and replacing nodes, XPath queries,
 * output and document creation. Overloads for XPath results and shared documents unwrap their
 * argument and hand it on to the node or document version. The getText functions trim what the
 * getRawText ones collect; with the FromNode suffix an element gives only its direct text,
 * otherwise that of its whole subtree. Saving goes through one file helper that reports failure by
 * its result, while throwError turns a parse result into an exception.
 */
#include "xml_helpers.h"

#include "uni_file_access_exception.h"
#include "uni_parsing_exception.h"

#include <boost/filesystem/path.hpp>
#include <boost/locale/encoding_utf.hpp>

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace xpugi {

namespace {

std::string trimmed(const std::string& text)
{
    // The cast is needed because std::isspace is undefined for negative values, which bytes of
    // non-ASCII UTF-8 text have where char is signed.
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    // For two blanks, "a b" and one more blank, begin stops at 2 and end at 5, which keeps three
    // characters. In all-blank text begin runs up to end and the result is empty.
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

std::string directText(pugi::xml_node node)
{
    switch (node.type()) {
    case pugi::node_element: {
        std::string text;
        // Only plain text directly below the element counts: one holding "x", a child element with
        // text "y", and "z" gives "xz". CDATA children are left out here, while getTextImpl takes
        // them in.
        for (pugi::xml_node child : node.children())
            if (child.type() == pugi::node_pcdata)
                text += child.value();
        return text;
    }
    case pugi::node_pcdata:
    case pugi::node_cdata:
    case pugi::node_comment:
    case pugi::node_pi:
        return node.value();
    default:
        return std::string();
    }
}

const char* indentText(bool indent)
{
    return indent ? "\t" : "";
}

unsigned int formatFlags(bool indent)
{
    // Raw output has no line breaks or indentation, so the indent string has an effect only
    // together with format_indent.
    return indent ? pugi::format_indent : pugi::format_raw;
}

// The UTF-8 name goes through a wide path, so its narrow form is the one the
// environment's locale gives.
boost::filesystem::path pathFromUtf8(const std::string& fileName)
{
    // With skip, malformed UTF-8 sequences are dropped instead of raising an error.
    return boost::filesystem::path(
        boost::locale::conv::utf_to_utf<wchar_t>(fileName, boost::locale::conv::skip));
}

template <typename Print>
bool writeFile(const std::string& fileName, Print print)
{
    std::ofstream out;
    try {
        // Opening truncates an existing file, so its former content is lost even if a later write
        // fails.
        out.open(pathFromUtf8(fileName).c_str(),
                 std::ios_base::out | std::ios_base::binary | std::ios_base::trunc);
    } catch (const std::exception&) {
        // A name that the locale cannot express is a file that cannot be
        // opened; the caller learns it from the result.
        return false;
    }
    if (!out.is_open())
        return false;
    pugi::xml_writer_stream writer(out);
    print(writer);
    // Closing flushes what is still buffered, and a failure there sets the fail bit. The state is
    // therefore read after the close, so that the result covers the writes as well as the opening.
    out.close();
    return !out.fail();
}

} // namespace

namespace priv {

void getTextImpl(pugi::xml_node node, std::string& out)
{
    // Text is appended to one buffer in document order, so "x", a child element with "y", and "z"
    // give "xyz". Comments and processing instructions add nothing, and neither does a document
    // node: pass its root element to get text.
    switch (node.type()) {
    case pugi::node_element:
        for (pugi::xml_node child : node.children())
            getTextImpl(child, out);
        break;
    case pugi::node_pcdata:
    case pugi::node_cdata:
        out += node.value();
        break;
    default:
        break;
    }
}

} // namespace priv

std::string getRawText(pugi::xml_node node)
{
    std::string text;
    priv::getTextImpl(node, text);
    return text;
}

std::string getRawText(pugi::xml_attribute attribute)
{
    return attribute.value();
}

std::string getRawText(pugi::xpath_node node)
{
    // An XPath result holds a node or an attribute, and node() is null for an attribute, so both
    // have to be tried before the result counts as empty.
    if (node.node())
        return getRawText(node.node());
    if (node.attribute())
        return getRawText(node.attribute());
    return std::string();
}

std::string getText(pugi::xml_node node)
{
    return trimmed(getRawText(node));
}

std::string getText(pugi::xml_attribute attribute)
{
    return trimmed(getRawText(attribute));
}

std::string getText(pugi::xpath_node node)
{
    return trimmed(getRawText(node));
}

std::string getRawTextFromNode(pugi::xml_node node)
{
    return directText(node);
}

std::string getRawTextFromNode(pugi::xml_attribute attribute)
{
    return attribute.value();
}

std::string getRawTextFromNode(pugi::xpath_node node)
{
    if (node.node())
        return getRawTextFromNode(node.node());
    if (node.attribute())
        return getRawTextFromNode(node.attribute());
    return std::string();
}

std::string getTextFromNode(pugi::xml_node node)
{
    return trimmed(getRawTextFromNode(node));
}

std::string getTextFromNode(pugi::xml_attribute attribute)
{
    return trimmed(getRawTextFromNode(attribute));
}

std::string getTextFromNode(pugi::xpath_node node)
{
    return trimmed(getRawTextFromNode(node));
}

bool setText(pugi::xml_attribute attribute, const std::string& text)
{
    // A null attribute refuses the value, which shows as false.
    return attribute.set_value(text.c_str());
}

bool setText(pugi::xml_attribute attribute, const char* text)
{
    return attribute.set_value(text);
}

void setText(pugi::xml_node node, const char* text)
{
    // Null or empty text leaves the node as it is, so this call cannot be used to clear a text;
    // for an element removeAllChildren does that.
    if (text == nullptr || *text == '\0')
        return;
    switch (node.type()) {
    case pugi::node_element:
        // Every child goes, nested elements included, so that the new text is the element's sole
        // content. Attributes stay.
        removeAllChildren(node);
        node.append_child(pugi::node_pcdata).set_value(text);
        break;
    case pugi::node_pcdata:
    case pugi::node_cdata:
    case pugi::node_comment:
    case pugi::node_pi:
        node.set_value(text);
        break;
    default:
        break;
    }
}

void setText(pugi::xml_node node, const std::string& text)
{
    setText(node, text.c_str());
}

void removeAllChildren(pugi::xml_node node)
{
    // Removing while walking the sibling chain would lose the next link.
    std::vector<pugi::xml_node> children;
    for (pugi::xml_node child : node.children())
        children.push_back(child);
    for (pugi::xml_node child : children)
        node.remove_child(child);
}

bool setNewAttribute(pugi::xml_node node, const std::string& name, const std::string& value)
{
    // No existing attribute is looked up, so a second call with the same name adds a second
    // attribute; xml_element::setAttribute updates the first one instead.
    return node.append_attribute(name.c_str()).set_value(value.c_str());
}

pugi::xml_node appendNode(pugi::xml_document& target, pugi::xml_node source, bool deep)
{
    // The cast selects the xml_node overload; passing the document itself would match this one
    // again and recurse without end.
    return appendNode(static_cast<pugi::xml_node>(target), source, deep);
}

pugi::xml_node appendNode(pugi::xml_node target, pugi::xml_node source, bool deep)
{
    if (deep)
        return target.append_copy(source);
    // The shallow form carries over the name and attributes but no children, and it creates an
    // element whatever the kind of the source.
    pugi::xml_node node = target.append_child(source.name());
    for (pugi::xml_attribute attribute : source.attributes())
        node.append_copy(attribute);
    return node;
}

void appendAllChildren(pugi::xml_node target, pugi::xml_node source, bool deep)
{
    // The target must be a node other than the source: copies appended to the chain being walked
    // would be visited in turn, and the loop would not end.
    for (pugi::xml_node child : source.children())
        appendNode(target, child, deep);
}

pugi::xml_node replaceCopy(pugi::xml_node parent, pugi::xml_node replacement,
                           pugi::xml_node oldChild)
{
    if (!parent)
        return pugi::xml_node();
    pugi::xml_node copy = parent.insert_copy_before(replacement, oldChild);
    // The insertion gives a null node when oldChild is not a child of parent. The removal waits
    // for its success, so a failure loses nothing.
    if (copy)
        parent.remove_child(oldChild);
    return copy;
}

std::size_t getChildCount(pugi::xml_node node)
{
    std::size_t count = 0;
    // Children of every kind count, text included, and the whole sibling chain is walked on each
    // call.
    for (auto it = node.begin(); it != node.end(); ++it)
        ++count;
    return count;
}

pugi::xml_node getChildNodeByTagName(pugi::xml_node node, const std::string& name)
{
    for (pugi::xml_node child : node.children())
        if (name == child.name())
            return child;
    return pugi::xml_node();
}

pugi::xml_node getChildElementByTagName(pugi::xml_node node, const std::string& name)
{
    pugi::xml_node child = getChildNodeByTagName(node, name);
    // The kind has to be tested because processing instructions carry names too.
    return child.type() == pugi::node_element ? child : pugi::xml_node();
}

pugi::xpath_node selectSingleNode(pugi::xml_node node, const std::string& xpath)
{
    // No match gives an empty result, whereas a malformed expression throws xpath_exception when
    // pugixml is built with exceptions.
    return node.select_node(xpath.c_str());
}

pugi::xpath_node selectSingleNode(pugi::xpath_node node, const std::string& xpath)
{
    // For an attribute result node() is null, so the query starts from an empty node and not from
    // the element owning the attribute.
    return selectSingleNode(node.node(), xpath);
}

pugi::xpath_node selectSingleNode(std::shared_ptr<pugi::xml_document> doc, const std::string& xpath)
{
    if (!doc)
        return pugi::xpath_node();
    return selectSingleNode(static_cast<pugi::xml_node>(*doc), xpath);
}

pugi::xpath_node_set selectNodes(pugi::xml_node node, const std::string& xpath)
{
    return node.select_nodes(xpath.c_str());
}

pugi::xpath_node_set selectNodes(std::shared_ptr<pugi::xml_document> doc, const std::string& xpath)
{
    if (!doc)
        return pugi::xpath_node_set();
    return selectNodes(static_cast<pugi::xml_node>(*doc), xpath);
}

std::string toXML(const pugi::xml_document& doc, bool indent)
{
    std::ostringstream out;
    // Saving a document puts an XML declaration in front when it has none, which printing a node
    // does not do. The overload chosen thus decides whether the text starts with one.
    doc.save(out, indentText(indent), formatFlags(indent), pugi::encoding_auto);
    return out.str();
}

std::string toXML(std::shared_ptr<pugi::xml_document> doc, bool indent)
{
    if (!doc)
        return std::string();
    return toXML(*doc, indent);
}

std::string toXML(pugi::xml_node node, bool indent)
{
    std::ostringstream out;
    node.print(out, indentText(indent), formatFlags(indent), pugi::encoding_auto, 0);
    return out.str();
}

std::string toXML(pugi::xpath_node node, bool indent)
{
    // An attribute result also ends here, as its node() is null.
    if (!node.node())
        return std::string();
    return toXML(node.node(), indent);
}

std::string getInnerXML(pugi::xml_node node)
{
    std::ostringstream out;
    // The children follow one another without their parent's tags, so the text may have several
    // top-level nodes or none.
    for (pugi::xml_node child : node.children())
        child.print(out, "", pugi::format_raw, pugi::encoding_auto, 0);
    return out.str();
}

std::string xmlPrettyPrint(const std::string& text)
{
    pugi::xml_document doc;
    // Text that does not parse comes back unchanged, with no other sign of the failure. The
    // default parse options drop comments, processing instructions and whitespace-only text, so
    // these are missing from the formatted result.
    if (!doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto))
        return text;
    return toXML(doc, true);
}

std::string nodeAsXPath(pugi::xml_node node)
{
    std::string step = node.name();
    if (!node.first_attribute())
        return step;
    step += "[";
    bool first = true;
    // An element item with id 7 and lang en becomes item[@id='7' and @lang='en']. Position plays
    // no part, so siblings with equal names and attributes get the same step.
    for (pugi::xml_attribute attribute : node.attributes()) {
        if (!first)
            step += " and ";
        first = false;
        step += std::string("@") + attribute.name() + "='" + attribute.value() + "'";
    }
    step += "]";
    return step;
}

std::string xpathToNode(pugi::xml_node node)
{
    std::vector<std::string> steps;
    // Steps are gathered from the node upwards and joined in reverse. The document node has no
    // parent and ends the climb, so b inside a root element a, both without attributes, gives
    // "a/b" with no leading slash.
    for (pugi::xml_node n = node; n && n.parent(); n = n.parent())
        steps.push_back(nodeAsXPath(n));
    std::string path;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        if (!path.empty())
            path += "/";
        path += *it;
    }
    return path;
}

void throwError(const std::string& fileName, const pugi::xml_parse_result& result)
{
    // A successful result returns quietly, so this can follow every load. File problems, malformed
    // content and the remaining failures, such as lack of memory, each get their own exception
    // type, and malformed content also carries the parser's offset.
    switch (result.status) {
    case pugi::status_ok:
        return;
    case pugi::status_file_not_found:
        throw uni::FileAccessException(uni::FileAccessException::FILE_NOT_FOUND, fileName);
    case pugi::status_io_error:
        throw uni::FileAccessException(uni::FileAccessException::READ_ERROR, fileName);
    case pugi::status_unrecognized_tag:
    case pugi::status_bad_pi:
    case pugi::status_bad_comment:
    case pugi::status_bad_cdata:
    case pugi::status_bad_doctype:
    case pugi::status_bad_pcdata:
    case pugi::status_bad_start_element:
    case pugi::status_bad_attribute:
    case pugi::status_bad_end_element:
    case pugi::status_end_element_mismatch:
    case pugi::status_no_document_element:
        throw uni::ParsingException(fileName, result.description(), -1,
                                    static_cast<int>(result.offset));
    default:
        throw std::runtime_error("Error while parsing xml file " + fileName + " " +
                                 result.description());
    }
}

std::shared_ptr<pugi::xml_document> createDocument()
{
    return std::make_shared<pugi::xml_document>();
}

std::shared_ptr<pugi::xml_document> createDocument(const pugi::xml_document& source)
{
    auto doc = std::make_shared<pugi::xml_document>();
    // The content is copied deeply, so later changes to one document do not show in the other.
    doc->reset(source);
    return doc;
}

std::shared_ptr<pugi::xml_document> createDocument(std::shared_ptr<pugi::xml_document> source)
{
    // A null source gives a new empty document, so callers get a usable pointer either way.
    if (!source)
        return createDocument();
    return createDocument(*source);
}

std::shared_ptr<pugi::xml_document> createDocument(const std::string& text, bool& ok)
{
    auto doc = std::make_shared<pugi::xml_document>();
    // The document is returned even when parsing fails and may then hold the part read before the
    // error, so ok has to be checked before its content is used.
    ok = static_cast<bool>(doc->load_buffer(text.data(), text.size(), pugi::parse_default,
                                            pugi::encoding_auto));
    return doc;
}

bool save(pugi::xml_node node, const std::string& fileName, bool indent)
{
    return writeFile(fileName, [&](pugi::xml_writer& writer) {
        node.print(writer, indentText(indent), formatFlags(indent), pugi::encoding_auto, 0);
    });
}

bool saveDoc(const pugi::xml_document& doc, const std::string& fileName, bool indent)
{
    return writeFile(fileName, [&](pugi::xml_writer& writer) {
        // Unlike save(), this can write an XML declaration ahead of the content, as toXML does for
        // a document.
        doc.save(writer, indentText(indent), formatFlags(indent), pugi::encoding_auto);
    });
}

} // namespace xpugi
