/*
 * Checks the helpers in xpugi that sit on top of pugixml: reading text, editing, navigating,
 * printing, building paths, turning parse results into exceptions and saving files. Most tests
 * parse a short literal, apply a helper and compare the tree printed without indentation, which
 * shows order, attributes and leftovers in one string. Node handles refer into the document that
 * owns them, so the documents stay in local variables for as long as their nodes are used. Null
 * nodes, null documents and malformed input are covered alongside the normal cases, because the
 * helpers answer most of them with an empty result instead of an exception.
 */
#include "xml_helpers.h"
#include "uni_file_access_exception.h"
#include "uni_parsing_exception.h"
#include "xml_element.h"
#include "xml_node_reverse_iterator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

// A parse error is recorded as a test failure but the document is still returned, since a fatal
// assertion cannot be used in a function that returns a value. The default options drop comments,
// processing instructions, the declaration and text that is only white space, so tests that need
// those pass their own.
pugi::xml_document parsed(const char* text, unsigned int options = pugi::parse_default)
{
    pugi::xml_document doc;
    const pugi::xml_parse_result result = doc.load_string(text, options);
    EXPECT_TRUE(result) << text << ": " << result.description();
    return doc;
}

// Lets a table row name the helper to call. The overloads of get below map it to the same four
// helpers for a node, an attribute and an XPath result.
enum class Getter { Text, RawText, TextFromNode, RawTextFromNode };

// The question mark at the end matches no expected text, so a getter without a case would show up
// as a failure.
std::string get(Getter getter, pugi::xml_node node)
{
    // clang-format off
    switch (getter) {
    case Getter::Text: return xpugi::getText(node);
    case Getter::RawText: return xpugi::getRawText(node);
    case Getter::TextFromNode: return xpugi::getTextFromNode(node);
    case Getter::RawTextFromNode: return xpugi::getRawTextFromNode(node);
    }
    // clang-format on
    return "?";
}

std::string get(Getter getter, pugi::xml_attribute attribute)
{
    // clang-format off
    switch (getter) {
    case Getter::Text: return xpugi::getText(attribute);
    case Getter::RawText: return xpugi::getRawText(attribute);
    case Getter::TextFromNode: return xpugi::getTextFromNode(attribute);
    case Getter::RawTextFromNode: return xpugi::getRawTextFromNode(attribute);
    }
    // clang-format on
    return "?";
}

// An XPath result holds a node, an attribute or nothing, and the helpers have to sort that out
// themselves.
std::string get(Getter getter, pugi::xpath_node result)
{
    // clang-format off
    switch (getter) {
    case Getter::Text: return xpugi::getText(result);
    case Getter::RawText: return xpugi::getRawText(result);
    case Getter::TextFromNode: return xpugi::getTextFromNode(result);
    case Getter::RawTextFromNode: return xpugi::getRawTextFromNode(result);
    }
    // clang-format on
    return "?";
}

// The Text getters collect from all descendants, the FromNode getters from the direct text
// children. For r the direct pieces are "  x " and " z ", joined to "  x  z ". Trimming works on
// the joined string, so the two blanks in the middle stay. The deep form adds y, the CDATA content
// and the white space in e.
TEST(XmlText, DeepAndDirectGatheringWithAndWithoutTrimming)
{
    // The extra options keep the comment, the processing instruction and the white space inside e,
    // which would otherwise be missing from the tree.
    const pugi::xml_document doc =
        parsed("<r a=' v '>  x <c>y</c> z <d><![CDATA[ in cdata ]]></d><e>\t\n</e>"
               "<!-- note --><?pi  data ?></r>",
               pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_ws_pcdata);
    struct Case {
        const char* xpath;
        Getter getter;
        const char* expected;
    };
    // A comment or processing instruction gives its own value through the FromNode getters, while
    // the deep getter finds nothing below the comment. For an attribute both kinds agree.
    const Case cases[] = {
        {"/r", Getter::TextFromNode, "x  z"},
        {"/r", Getter::RawTextFromNode, "  x  z "},
        {"/r", Getter::Text, "x y z  in cdata"},
        {"/r", Getter::RawText, "  x y z  in cdata \t\n"},
        {"/r/d", Getter::TextFromNode, ""},
        {"/r/d", Getter::Text, "in cdata"},
        {"/r/e", Getter::TextFromNode, ""},
        {"/r/e", Getter::RawTextFromNode, "\t\n"},
        {"/r/comment()", Getter::TextFromNode, "note"},
        {"/r/comment()", Getter::Text, ""},
        {"/r/processing-instruction()", Getter::RawTextFromNode, "data "},
        {"/r/@a", Getter::Text, "v"},
        {"/r/@a", Getter::RawText, " v "},
        {"/r/@a", Getter::TextFromNode, "v"},
        {"/r/@a", Getter::RawTextFromNode, " v "},
        {"/r/missing", Getter::Text, ""},
        {"/r/missing", Getter::RawTextFromNode, ""},
    };
    for (const auto& c : cases) {
        const pugi::xpath_node result = doc.select_node(c.xpath);
        const std::string via = get(c.getter, result);
        EXPECT_EQ(via, c.expected) << c.xpath << " getter " << static_cast<int>(c.getter);
        // At most one of this and the next block runs, since an attribute result has an empty
        // node(). Each confirms that the direct overload agrees with the one for XPath results.
        if (result.node()) {
            EXPECT_EQ(get(c.getter, result.node()), via) << c.xpath;
        }
        if (result.attribute()) {
            EXPECT_EQ(get(c.getter, result.attribute()), via) << c.xpath;
        }
    }
}

// The text lies below the root element, yet asking the document itself gives nothing, even with
// the deep getter. Callers have to start from an element.
TEST(XmlText, DocumentNodeYieldsNoTextAtAll)
{
    const pugi::xml_document doc = parsed("<r>text</r>");
    EXPECT_EQ(xpugi::getText(doc), "");
    EXPECT_EQ(xpugi::getTextFromNode(doc), "");
    EXPECT_EQ(xpugi::getText(pugi::xml_node()), "");
}

// An empty or null text leaves the children alone, so setText cannot be used to clear an element.
// Any other text removes all children, elements included, and puts one text node in their place.
TEST(XmlEdit, SetTextReplacesChildrenOnlyForNonEmptyText)
{
    pugi::xml_document doc = parsed("<r><a>old<b/></a><c>keep</c></r>");
    pugi::xml_node a = doc.child("r").child("a");
    xpugi::setText(a, "");
    // The cast gives the null pointer a type, so that the overload for C strings is chosen.
    xpugi::setText(a, static_cast<const char*>(nullptr));
    EXPECT_EQ(xpugi::toXML(a, false), "<a>old<b/></a>");

    xpugi::setText(a, std::string("new"));
    EXPECT_EQ(xpugi::toXML(a, false), "<a>new</a>");
    EXPECT_EQ(xpugi::getChildCount(a), 1u);

    // Given a text node instead of an element, the helper changes the value of that node.
    xpugi::setText(doc.child("r").child("c").first_child(), "changed");
    EXPECT_EQ(xpugi::toXML(doc.child("r").child("c"), false), "<c>changed</c>");

    // A document cannot hold text directly, so the call has no effect and the root element
    // remains.
    xpugi::setText(doc, "ignored");
    EXPECT_EQ(xpugi::getChildCount(doc), 1u);

    pugi::xml_attribute attribute = a.append_attribute("k");
    EXPECT_TRUE(xpugi::setText(attribute, "1"));
    EXPECT_TRUE(xpugi::setText(attribute, std::string("2")));
    EXPECT_STREQ(attribute.value(), "2");
    // A null attribute is reported through the return value.
    EXPECT_FALSE(xpugi::setText(pugi::xml_attribute(), "x"));
}

// setNewAttribute does not look for an existing name, so two calls with k leave two attributes. It
// suits elements known not to have the attribute yet; setAttribute is the one that updates.
TEST(XmlEdit, NewAttributeAlwaysAppendsWhileSetAttributeUpdates)
{
    pugi::xml_document doc = parsed("<r/>");
    // The wrapper refers to the same node as the document, so edits through it change the
    // document's tree.
    xpugi::xml_element r(doc.child("r"));
    EXPECT_TRUE(xpugi::setNewAttribute(r, "k", "1"));
    EXPECT_TRUE(xpugi::setNewAttribute(r, "k", "2"));
    EXPECT_EQ(xpugi::toXML(r, false), "<r k=\"1\" k=\"2\"/>");

    pugi::xml_document other = parsed("<r/>");
    xpugi::xml_element s(other.child("r"));
    EXPECT_TRUE(s.setAttribute("k", "1"));
    // Both spellings of the method act on the same attribute: this call replaces the value set
    // just before.
    EXPECT_TRUE(s.set_attribute("k", "2"));
    EXPECT_EQ(xpugi::toXML(s, false), "<r k=\"2\"/>");
    EXPECT_FALSE(xpugi::setNewAttribute(pugi::xml_node(), "k", "1"));
}

// The last argument decides the depth. With true the whole subtree is copied, with false just the
// element and its attributes, so b and its text are missing from the second copy.
TEST(XmlEdit, AppendCopiesSubtreeOrOnlyNameAndAttributes)
{
    const pugi::xml_document source = parsed("<s><a x='1' y='2'><b>t</b></a><c/></s>");
    pugi::xml_document target;
    pugi::xml_node root = target.append_child("t");

    xpugi::appendNode(root, source.child("s").child("a"), true);
    xpugi::appendNode(root, source.child("s").child("a"), false);
    EXPECT_EQ(xpugi::toXML(root, false),
              "<t><a x=\"1\" y=\"2\"><b>t</b></a><a x=\"1\" y=\"2\"/></t>");

    pugi::xml_document shallow;
    // Copies the children of s and not s itself, each without its own children.
    xpugi::appendAllChildren(shallow.append_child("u"), source.child("s"), false);
    EXPECT_EQ(xpugi::toXML(shallow.child("u"), false), "<u><a x=\"1\" y=\"2\"/><c/></u>");

    pugi::xml_document intoDocument;
    // A document works as the target too, and the return value is the new copy, not the source
    // node.
    EXPECT_STREQ(xpugi::appendNode(intoDocument, source.child("s"), true).name(), "s");
    EXPECT_EQ(xpugi::getChildCount(intoDocument.child("s")), 2u);
}

// The position matters: the copy must stand between a and c, where b was, and b must be gone.
TEST(XmlEdit, ReplaceCopyPutsTheCopyInTheOldChildsPlace)
{
    pugi::xml_document doc = parsed("<r><a/><b/><c/></r>");
    const pugi::xml_document replacement = parsed("<n k='v'/>");
    pugi::xml_node r = doc.child("r");

    const pugi::xml_node copy = xpugi::replaceCopy(r, replacement.child("n"), r.child("b"));
    EXPECT_STREQ(copy.name(), "n");
    EXPECT_EQ(xpugi::toXML(r, false), "<r><a/><n k=\"v\"/><c/></r>");

    // With a null parent or a null old child the result is an empty node and the tree stays as it
    // was, which the print below confirms.
    EXPECT_FALSE(xpugi::replaceCopy(pugi::xml_node(), replacement.child("n"), r.child("a")));
    EXPECT_FALSE(xpugi::replaceCopy(r, replacement.child("n"), pugi::xml_node()));
    EXPECT_EQ(xpugi::toXML(r, false), "<r><a/><n k=\"v\"/><c/></r>");

    xpugi::removeAllChildren(r);
    EXPECT_EQ(xpugi::toXML(r, false), "<r/>");
}

// The processing instruction and the element share the name x, and the instruction comes first.
// The node lookup returns the first match of any kind, the element lookup skips the instruction
// and here finds none of its own at fault.
TEST(XmlNavigation, ChildLookupByExactNameAndKind)
{
    const pugi::xml_document doc =
        parsed("<r><?x pi?><x>first</x><item/><Item/></r>", pugi::parse_default | pugi::parse_pi);
    const pugi::xml_node r = doc.child("r");
    EXPECT_EQ(xpugi::getChildNodeByTagName(r, "x").type(), pugi::node_pi);
    EXPECT_FALSE(xpugi::getChildElementByTagName(r, "x"));
    EXPECT_EQ(xpugi::getChildElementByTagName(r, "item"), r.child("item"));
    EXPECT_EQ(xpugi::getChildElementByTagName(r, "Item"), r.child("Item"));
    // The whole name must match; a leading part of it is not enough.
    EXPECT_FALSE(xpugi::getChildNodeByTagName(r, "ite"));
    EXPECT_FALSE(xpugi::getChildNodeByTagName(pugi::xml_node(), "x"));
    // The processing instruction counts as a child along with the three elements.
    EXPECT_EQ(xpugi::getChildCount(r), 4u);
}

TEST(XmlNavigation, XPathShortcutsAndTheirEmptyAnswers)
{
    bool ok = false;
    auto doc = xpugi::createDocument("<r><a id='1'/><a id='2'/></r>", ok);
    // Stops the test here, as the queries below need the parsed document.
    ASSERT_TRUE(ok);
    EXPECT_STREQ(xpugi::selectSingleNode(doc, "//a[@id='2']").node().attribute("id").value(), "2");
    EXPECT_EQ(xpugi::selectNodes(doc, "//a").size(), 2u);
    const pugi::xpath_node r = xpugi::selectSingleNode(doc, "/r");
    // The expression has no leading slash, so it is evaluated relative to the node passed in.
    EXPECT_EQ(xpugi::selectNodes(r.node(), "a").size(), 2u);
    EXPECT_STREQ(xpugi::selectSingleNode(r, "a").node().attribute("id").value(), "1");

    // A null document gives an empty result, whereas a malformed expression throws. Callers that
    // build expressions at run time have to expect the exception.
    const std::shared_ptr<pugi::xml_document> none;
    EXPECT_FALSE(xpugi::selectSingleNode(none, "/r"));
    EXPECT_TRUE(xpugi::selectNodes(none, "/r").empty());
    EXPECT_THROW(xpugi::selectNodes(doc, "//a[@"), pugi::xpath_exception);
}

// The wrapper checks the node type when it is constructed. An element or a null node is accepted;
// text and document nodes throw.
TEST(XmlElement, HoldsOnlyElementsOrTheEmptyNode)
{
    const pugi::xml_document doc = parsed("<r a='1'><c/>text</r>");
    EXPECT_NO_THROW(xpugi::xml_element(doc.child("r")));
    EXPECT_NO_THROW(xpugi::xml_element(pugi::xml_node()));
    for (const pugi::xml_node wrong : {doc.child("r").last_child(), pugi::xml_node(doc)}) {
        try {
            xpugi::xml_element element(wrong);
            // Reached only when the constructor did not throw. It records the failure and lets the
            // loop go on to the other node.
            ADD_FAILURE() << "no exception for node type " << wrong.type();
        } catch (const xpugi::xml_element_exception& e) {
            EXPECT_STREQ(e.what(), "Invalid node type");
        }
    }
}

// The attribute b exists with an empty value, so has_attribute is true for it. get_attribute gives
// an empty string for a missing attribute as well, so presence has to be asked separately. Names
// are case-sensitive, and an empty wrapper answers every query here without throwing.
TEST(XmlElement, AttributeAndChildQueries)
{
    const pugi::xml_document doc = parsed("<r a='1' b=''><c/></r><!-- -->");
    const xpugi::xml_element r(doc.child("r"));
    const xpugi::xml_element c(doc.child("r").child("c"));
    const xpugi::xml_element empty;
    EXPECT_EQ(r.getNodeName(), "r");
    EXPECT_TRUE(r.has_attributes());
    EXPECT_FALSE(c.hasAttributes());
    EXPECT_TRUE(r.has_attribute("b"));
    EXPECT_FALSE(r.hasAttribute("A"));
    EXPECT_EQ(r.get_attribute("a"), "1");
    EXPECT_EQ(r.getAttribute("missing"), "");
    EXPECT_TRUE(r.has_child_nodes());
    EXPECT_FALSE(c.hasChildNodes());
    EXPECT_EQ(empty.getNodeName(), "");
    EXPECT_EQ(empty.get_attribute("a"), "");
    EXPECT_FALSE(empty.has_attributes());
}

// Each prepend goes in front of what is there, so the comment added last ends up before first.
// Appending by name gives an element, while appending by node type also allows text and comments.
TEST(XmlElement, BuildsAndReplacesChildren)
{
    pugi::xml_document doc = parsed("<r><old/></r>");
    xpugi::xml_element r(doc.child("r"));
    const xpugi::xml_element last = r.append_child("last");
    const xpugi::xml_element first = r.prepend_child("first");
    pugi::xml_node text = r.append_child(pugi::node_pcdata);
    text.set_value("t");
    r.prepend_child(pugi::node_comment).set_value("c");
    EXPECT_EQ(last.type(), pugi::node_element);
    EXPECT_STREQ(first.name(), "first");
    EXPECT_EQ(xpugi::toXML(r, false), "<r><!--c--><first/><old/><last/>t</r>");

    const pugi::xml_document source = parsed("<new k='v'/>");
    const xpugi::xml_element copy =
        r.replace_copy(xpugi::xml_element(source.child("new")), xpugi::xml_element(r.child("old")));
    EXPECT_STREQ(copy.name(), "new");
    EXPECT_EQ(xpugi::toXML(r, false), "<r><!--c--><first/><new k=\"v\"/><last/>t</r>");
    // An empty replacement changes nothing: the result is empty and the old child is still there.
    EXPECT_FALSE(r.replace_copy(xpugi::xml_element(), xpugi::xml_element(r.child("last"))));
    EXPECT_TRUE(r.child("last"));
}

// Printing a document adds an XML declaration when it has none; printing a node does not. The
// indented form uses tabs, ends with a line break and writes an empty element with a blank before
// the slash, so comparisons with stored text depend on the flag.
TEST(XmlOutput, DocumentsNodesAndInnerXmlPrintExactly)
{
    const pugi::xml_document doc = parsed("<r a='1'><c>t</c><d/></r>");
    EXPECT_EQ(xpugi::toXML(doc, false), "<?xml version=\"1.0\"?><r a=\"1\"><c>t</c><d/></r>");
    EXPECT_EQ(xpugi::toXML(doc, true),
              "<?xml version=\"1.0\"?>\n<r a=\"1\">\n\t<c>t</c>\n\t<d />\n</r>\n");
    EXPECT_EQ(xpugi::toXML(std::make_shared<pugi::xml_document>(), false),
              "<?xml version=\"1.0\"?>");
    // A null document prints as nothing at all, while the empty one above still gets its
    // declaration.
    EXPECT_EQ(xpugi::toXML(std::shared_ptr<pugi::xml_document>(), true), "");
    EXPECT_EQ(xpugi::toXML(doc.child("r").child("c"), true), "<c>t</c>\n");
    EXPECT_EQ(xpugi::toXML(doc.select_node("/r/c"), false), "<c>t</c>");
    // An attribute has no XML form of its own here, so the result is empty.
    EXPECT_EQ(xpugi::toXML(doc.select_node("/r/@a"), false), "");
    EXPECT_EQ(xpugi::toXML(pugi::xpath_node(), false), "");
    EXPECT_EQ(xpugi::getInnerXML(doc.child("r")), "<c>t</c><d/>");

    // A declaration kept by the parser is printed as it is, and no second one is added.
    const pugi::xml_document declared = parsed("<?xml version='1.0' encoding='UTF-8'?><r/>",
                                               pugi::parse_default | pugi::parse_declaration);
    EXPECT_EQ(xpugi::toXML(declared, false), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>");
}

// Text that does not parse comes back byte for byte, so the caller needs no error check but also
// gets no sign of the failure. Comments are lost in the valid case, because the parser drops them.
TEST(XmlOutput, PrettyPrintIndentsValidTextAndReturnsInvalidTextUnchanged)
{
    EXPECT_EQ(xpugi::xmlPrettyPrint("<!-- gone --><r><c/></r>"),
              "<?xml version=\"1.0\"?>\n<r>\n\t<c />\n</r>\n");
    // The explicit length of 8 keeps the zero byte inside the string: three characters before it
    // and four after. Without the length the literal would end at the zero.
    const std::string bad[] = {"<r><c></r>", "", std::string("<r>\0</r>", 8), "plain"};
    for (const std::string& text : bad)
        EXPECT_EQ(xpugi::xmlPrettyPrint(text), text);
}

// A step is the element name with its attributes as a condition, in document order. The path joins
// the steps from the root element down, without a leading slash. A node that is not an element has
// an empty step, so the path to the text ends in a slash.
TEST(XmlPaths, StepsNameElementsWithTheirAttributes)
{
    const pugi::xml_document doc = parsed("<top><mid n='it&apos;s' m='2'><leaf/>text</mid></top>");
    const pugi::xml_node mid = doc.child("top").child("mid");
    struct Case {
        pugi::xml_node node;
        const char* step;
        const char* path;
    };
    const Case cases[] = {
        {doc.child("top"), "top", "top"},
        {mid, "mid[@n='it's' and @m='2']", "top/mid[@n='it's' and @m='2']"},
        {mid.child("leaf"), "leaf", "top/mid[@n='it's' and @m='2']/leaf"},
        {mid.last_child(), "", "top/mid[@n='it's' and @m='2']/"},
        {doc, "", ""},
        {pugi::xml_node(), "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xpugi::nodeAsXPath(c.node), c.step) << c.path;
        EXPECT_EQ(xpugi::xpathToNode(c.node), c.path) << c.path;
    }
}

// Builds a parse result by hand, so that statuses which are hard to provoke can be tested. The
// default offset is the number that appears as the column in the expected messages.
pugi::xml_parse_result resultWith(int status, std::ptrdiff_t offset = 17)
{
    pugi::xml_parse_result result;
    result.status = static_cast<pugi::xml_parse_status>(status);
    result.offset = offset;
    return result;
}

// Statuses that point at a place in the text become ParsingException, file problems become
// FileAccessException and the rest a plain runtime_error. Status 0 must not throw. Status 17 lies
// past the last one pugixml defines and gets the text for an unknown error.
TEST(XmlParseErrors, StatusesMapToFileParsingOrGenericErrors)
{
    enum Kind { None, FileAccess, Parsing, Generic };
    struct Case {
        int status;
        Kind kind;
        const char* message;
    };
    const Case cases[] = {
        {0, None, ""},
        {1, FileAccess, "File not found: 'in.xml'"},
        {2, FileAccess, "Error reading from file: 'in.xml'"},
        {3, Generic, "Error while parsing xml file in.xml Could not allocate memory"},
        {4, Generic, "Error while parsing xml file in.xml Internal error occurred"},
        {5, Parsing, "Parsing error in in.xml at column 17: Could not determine tag type"},
        {10, Parsing, "Parsing error in in.xml at column 17: Error parsing PCDATA section"},
        {14, Parsing, "Parsing error in in.xml at column 17: Start-end tags mismatch"},
        {15, Generic,
         "Error while parsing xml file in.xml Unable to append nodes: root is not an element or "
         "document"},
        {16, Parsing, "Parsing error in in.xml at column 17: No document element found"},
        {17, Generic, "Error while parsing xml file in.xml Unknown error"},
    };
    for (const auto& c : cases) {
        const pugi::xml_parse_result result = resultWith(c.status);
        // Keeps its value when nothing is thrown, which is what the row with status 0 expects.
        Kind thrown = None;
        std::string message;
        try {
            xpugi::throwError("in.xml", result);
        } catch (const uni::FileAccessException& e) {
            thrown = FileAccess;
            message = e.what();
        } catch (const uni::ParsingException& e) {
            thrown = Parsing;
            message = e.what();
            // pugixml reports an offset and no line, so the line is marked as unknown.
            EXPECT_EQ(e.getLine(), -1);
        } catch (const std::runtime_error& e) {
            // Handlers are tried from top to bottom, so this most general one stands last and
            // means that neither of the two uni types matched.
            thrown = Generic;
            message = e.what();
        }
        EXPECT_EQ(thrown, c.kind) << c.status;
        EXPECT_EQ(message, c.message) << c.status;
    }
}

// The error lies in the second line of the text, but the column counts bytes from the start of the
// whole text, not from the start of that line.
TEST(XmlParseErrors, RealParseFailureReportsItsByteOffsetAsColumn)
{
    pugi::xml_document doc;
    const pugi::xml_parse_result result = doc.load_string("<r>\n<a></b></r>");
    try {
        xpugi::throwError("x.xml", result);
        FAIL() << "no exception";
    } catch (const uni::ParsingException& e) {
        EXPECT_EQ(e.getFilename(), "x.xml");
        EXPECT_EQ(e.getColumn(), static_cast<int>(result.offset));
        EXPECT_EQ(e.getDetails(), result.description());
    }
    try {
        pugi::xml_document missing;
        // Uses a real failed load, to confirm that the status pugixml gives for a missing file
        // leads to the right error code.
        xpugi::throwError("/nonexistent/x.xml", missing.load_file("/nonexistent/x.xml"));
        FAIL() << "no exception";
    } catch (const uni::FileAccessException& e) {
        EXPECT_EQ(e.getError(), uni::FileAccessException::FILE_NOT_FOUND);
    }
}

TEST(XmlDocuments, CopiesAreIndependentAndTextParsingReportsSuccess)
{
    const pugi::xml_document source = parsed("<r><c/></r>");
    auto copy = xpugi::createDocument(source);
    // Removing a child from the copy must not touch the source, which the next check confirms.
    copy->child("r").remove_child("c");
    EXPECT_TRUE(source.child("r").child("c"));
    EXPECT_EQ(xpugi::toXML(xpugi::createDocument(copy), false), "<?xml version=\"1.0\"?><r/>");
    // A null pointer gives a new empty document and not another null, so the result can be used
    // without a check.
    EXPECT_FALSE(xpugi::createDocument(std::shared_ptr<pugi::xml_document>())->first_child());
    EXPECT_FALSE(xpugi::createDocument()->first_child());

    bool ok = false;
    auto doc = xpugi::createDocument(std::string("<r>v</r>"), ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(xpugi::getText(doc->child("r")), "v");
    // ok is still true from the previous call, so this also shows that the flag is written on
    // failure.
    xpugi::createDocument("<r>", ok);
    EXPECT_FALSE(ok);
}

// Gives each test its own temporary directory and removes it with all its content afterwards, so
// tests can use fixed file names without meeting each other's files.
class XmlFiles : public testing::Test {
protected:
    XmlFiles()
    {
        const char* base = std::getenv("TMPDIR");
        // mkdtemp needs the six X at the end and replaces them in place, which is why the string
        // must be writable and is copied to m_dir after the call.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/varno_xml_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "mkdtemp failed";
        m_dir = pattern;
    }
    ~XmlFiles() override
    {
        // Selects the overload that reports errors through ec, as an exception must not leave a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    std::string path(const std::string& name) const { return m_dir + "/" + name; }
    // Reads in binary mode so that line ends are compared as they were written. A file that cannot
    // be opened reads as empty.
    static std::string contents(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string m_dir;
};

TEST_F(XmlFiles, SavesDocumentsAndNodesReplacingOldContent)
{
    const pugi::xml_document doc = parsed("<r><c>t</c></r>");
    {
        // Longer than the new document, so any old bytes left behind would show in the comparison.
        // The temporary stream closes at the end of the statement, before the save begins.
        std::ofstream(path("doc.xml")) << "much longer old content that must vanish";
    }
    ASSERT_TRUE(xpugi::saveDoc(doc, path("doc.xml"), true));
    EXPECT_EQ(contents(path("doc.xml")), "<?xml version=\"1.0\"?>\n<r>\n\t<c>t</c>\n</r>\n");
    // Saving a node writes no declaration, unlike saving the document.
    ASSERT_TRUE(xpugi::save(doc.child("r"), path("node.xml"), false));
    EXPECT_EQ(contents(path("node.xml")), "<r><c>t</c></r>");
    // The byte 0xff cannot occur in valid UTF-8. It is dropped from the name, so the file is found
    // as skip.xml.
    ASSERT_TRUE(xpugi::save(doc.child("r"), path("sk\xffip.xml"), false));
    EXPECT_EQ(contents(path("skip.xml")), "<r><c>t</c></r>");
}

TEST_F(XmlFiles, ReportsAFileThatCannotBeOpenedOrWritten)
{
    const pugi::xml_document doc = parsed("<r/>");
    // The missing folder is not created; the save just returns false.
    EXPECT_FALSE(xpugi::saveDoc(doc, path("missing/doc.xml"), false));
    EXPECT_FALSE(std::filesystem::exists(path("missing")));
    // The target is the directory itself, which cannot be opened for writing.
    EXPECT_FALSE(xpugi::save(doc.child("r"), m_dir, false));
    // This Linux device opens normally but fails each write as if the disk were full. A save that
    // checked just the opening would return true here. Systems without the device skip the check.
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_FALSE(xpugi::saveDoc(doc, "/dev/full", true));
        EXPECT_FALSE(xpugi::save(doc.child("r"), "/dev/full", true));
    }
}

TEST(XmlReverseIteration, VisitsChildrenLastToFirstThenReachesTheEnd)
{
    const pugi::xml_document doc = parsed("<r><a/><b/><c/></r><e/>");
    const pugi::xml_node r = doc.child("r");
    std::string visited;
    for (auto it = xpugi::rbegin(r); it != xpugi::rend(r); ++it)
        visited += it->name();
    EXPECT_EQ(visited, "cba");

    // The post-increment must return the old position, c, while the iterator itself has moved on
    // to b.
    auto it = xpugi::rbegin(r);
    EXPECT_STREQ((*it++).name(), "c");
    EXPECT_STREQ(it->name(), "b");
    // The iterator finds the parent from the node when none is given. An end position has no node
    // to ask, so there the parent has to be known in advance.
    EXPECT_EQ(pugi::xml_node_reverse_iterator(r.child("a")),
              pugi::xml_node_reverse_iterator(r.child("a"), r));

    const pugi::xml_node e = doc.child("e");
    // An element without children starts at its end, so a loop over it does not run.
    EXPECT_EQ(xpugi::rbegin(e), xpugi::rend(e));
    // The end position belongs to its parent, so the ends of two different elements are not equal.
    EXPECT_NE(xpugi::rend(e), xpugi::rend(r));
    EXPECT_EQ(pugi::xml_node_reverse_iterator(), pugi::xml_node_reverse_iterator());
}

} // namespace
