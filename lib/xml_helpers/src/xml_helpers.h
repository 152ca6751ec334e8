#pragma once

// Stateless helpers over pugixml. Nothing found is reported by empty nodes
// and texts; only the element wrapper and throwError throw.

#include <pugixml.hpp>

#include <memory>
#include <string>

namespace xpugi {

namespace priv {
// Appends the text of every pcdata and CDATA node below `node`, descending
// through elements only.
void getTextImpl(pugi::xml_node node, std::string& out);
} // namespace priv

// Deep text (all descendants), trimmed / untrimmed.
std::string getText(pugi::xml_node node);
std::string getText(pugi::xml_attribute attribute);
std::string getText(pugi::xpath_node node);
std::string getRawText(pugi::xml_node node);
std::string getRawText(pugi::xml_attribute attribute);
std::string getRawText(pugi::xpath_node node);

// Direct text: an element's own pcdata children only, trimmed / untrimmed.
std::string getTextFromNode(pugi::xml_node node);
std::string getTextFromNode(pugi::xml_attribute attribute);
std::string getTextFromNode(pugi::xpath_node node);
std::string getRawTextFromNode(pugi::xml_node node);
std::string getRawTextFromNode(pugi::xml_attribute attribute);
std::string getRawTextFromNode(pugi::xpath_node node);

bool setText(pugi::xml_attribute attribute, const std::string& text);
bool setText(pugi::xml_attribute attribute, const char* text);
// A null or empty text leaves the node as it is.
void setText(pugi::xml_node node, const char* text);
void setText(pugi::xml_node node, const std::string& text);

void removeAllChildren(pugi::xml_node node);
// Appends even when an attribute of that name exists.
bool setNewAttribute(pugi::xml_node node, const std::string& name, const std::string& value);

// Deep: a copy of the whole subtree; otherwise an element with the source's
// name and attributes only.
pugi::xml_node appendNode(pugi::xml_document& target, pugi::xml_node source, bool deep);
pugi::xml_node appendNode(pugi::xml_node target, pugi::xml_node source, bool deep);
void appendAllChildren(pugi::xml_node target, pugi::xml_node source, bool deep);
// Puts a copy of `replacement` in the place of `oldChild`; the empty node
// when nothing was inserted.
pugi::xml_node replaceCopy(pugi::xml_node parent, pugi::xml_node replacement,
                           pugi::xml_node oldChild);

std::size_t getChildCount(pugi::xml_node node);
pugi::xml_node getChildNodeByTagName(pugi::xml_node node, const std::string& name);
// Only the first namesake is considered, and only when it is an element.
pugi::xml_node getChildElementByTagName(pugi::xml_node node, const std::string& name);

// Invalid expressions raise pugi::xpath_exception.
pugi::xpath_node selectSingleNode(pugi::xml_node node, const std::string& xpath);
pugi::xpath_node selectSingleNode(pugi::xpath_node node, const std::string& xpath);
pugi::xpath_node selectSingleNode(std::shared_ptr<pugi::xml_document> doc,
                                  const std::string& xpath);
pugi::xpath_node_set selectNodes(pugi::xml_node node, const std::string& xpath);
pugi::xpath_node_set selectNodes(std::shared_ptr<pugi::xml_document> doc, const std::string& xpath);

// Indented: one tab per level; raw: nothing added between nodes. A document
// starts with the library's declaration unless it holds one.
std::string toXML(const pugi::xml_document& doc, bool indent);
std::string toXML(std::shared_ptr<pugi::xml_document> doc, bool indent);
std::string toXML(pugi::xml_node node, bool indent);
std::string toXML(pugi::xpath_node node, bool indent);
std::string getInnerXML(pugi::xml_node node);
// The text unchanged when it does not parse.
std::string xmlPrettyPrint(const std::string& text);

// One location step naming the node, e.g. item[@a='1' and @b='2'].
std::string nodeAsXPath(pugi::xml_node node);
// The steps from the topmost element down to the node, joined by "/".
std::string xpathToNode(pugi::xml_node node);

// Returns on success; otherwise throws uni::FileAccessException (file
// missing, read error), uni::ParsingException (malformed text, the byte
// offset as column) or std::runtime_error.
void throwError(const std::string& fileName, const pugi::xml_parse_result& result);

std::shared_ptr<pugi::xml_document> createDocument();
std::shared_ptr<pugi::xml_document> createDocument(const pugi::xml_document& source);
// An empty source pointer gives an empty document.
std::shared_ptr<pugi::xml_document> createDocument(std::shared_ptr<pugi::xml_document> source);
std::shared_ptr<pugi::xml_document> createDocument(const std::string& text, bool& ok);

// The file name is UTF-8. False when the file cannot be opened, written or
// closed.
bool save(pugi::xml_node node, const std::string& fileName, bool indent);
bool saveDoc(const pugi::xml_document& doc, const std::string& fileName, bool indent);

} // namespace xpugi
