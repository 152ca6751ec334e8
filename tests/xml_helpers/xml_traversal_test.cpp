/*
 * Checks two kinds of tree walk and a tree comparison by recording what their callbacks report.
 * The parameterised tests parse a literal document, let callbacks or overridden methods append
 * strings to a vector while the call runs, then compare that vector with the table row, so order
 * and repeats count as well as content. Walks started through pugixml's own traverse report the
 * nodes below the start, while special::traverse also enters the start node and reports leaving.
 * Expected strings for nodes come from label(), so a change there affects the walk tables
 * together.
 */
#include "special_tree_walker.h"
#include "xml_compare.h"
#include "xml_filter_tree_walker.h"
#include "xml_tree_walker.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using xpugi::Traversal::FilterTreeWalker;
using xpugi::Traversal::NodeFilter;
using xpugi::Traversal::TreeWalker;
namespace special = xpugi::Traversal::special;

// Every kind of node once, declaration and doctype included.
const char* const kAllKinds =
    "<?xml version=\"1.0\"?><!DOCTYPE r><r a=\"1\"><!--c--><e>t<![CDATA[d]]>"
    "</e><?p x?><f/></r>";

// Element and processing-instruction names, else the value.
std::string label(const pugi::xml_node& node)
{
    // Text, CDATA, comment and doctype nodes have an empty name in pugixml, so they fall through
    // to the value: the doctype of kAllKinds gives "r", the same label as the root element. An
    // empty node gives an empty string, not a null pointer.
    return *node.name() ? node.name() : node.value();
}

// --- the library's walk --------------------------------------------------------

struct MaskCase {
    const char* name;
    // One bit per node kind, combined with OR: 0xE is 0x2 + 0x4 + 0x8, so elements, text and CDATA
    // are shown together.
    unsigned mask;
    // Labels in document order. The "Everything" row holds "r" twice on purpose, first for the
    // doctype and then for the root element.
    std::vector<std::string> visited;
};

// The fixture adds no state; it exists so that the test body and its table of rows are bound by
// one name. The other empty fixtures below serve the same purpose.
class LibraryWalkMask : public testing::TestWithParam<MaskCase> {};

TEST_P(LibraryWalkMask, CallsBackForShownKindsInDocumentOrder)
{
    pugi::xml_document doc;
    // parse_full is needed because pugixml's default flags drop the declaration, doctype, comments
    // and processing instructions, which would leave those rows with nothing to visit.
    ASSERT_TRUE(doc.load_string(kAllKinds, pugi::parse_full));
    std::vector<std::string> visited;
    TreeWalker walker(GetParam().mask,
                      [&](pugi::xml_node& node) { visited.push_back(label(node)); });
    // True means the walk ran to its end, whatever the mask hid. pugixml does not pass the start
    // node to for_each, so mask 0x1 gives no callback although the walk starts at the document.
    EXPECT_TRUE(doc.traverse(walker));
    EXPECT_EQ(visited, GetParam().visited);
    // A walk never meets an empty node, so the top bit is checked by a direct call. It is set in
    // the rows "EmptyNodeBit" and "Everything", and the answer must be false for the others.
    EXPECT_EQ(walker.handleShowFlags(pugi::xml_node()), (GetParam().mask & 0x80000000u) != 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Walkers, LibraryWalkMask,
    testing::Values(MaskCase{"Nothing", 0x0, {}},
                    MaskCase{"DocumentIsTheStartOnly", 0x1, {}},
                    MaskCase{"Elements", 0x2, {"r", "e", "f"}},
                    MaskCase{"Pcdata", 0x4, {"t"}},
                    MaskCase{"Cdata", 0x8, {"d"}},
                    MaskCase{"Comment", 0x10, {"c"}},
                    MaskCase{"ProcessingInstruction", 0x20, {"p"}},
                    MaskCase{"Declaration", 0x40, {"xml"}},
                    MaskCase{"Doctype", 0x80, {"r"}},
                    MaskCase{"TextsAndElements", 0xE, {"r", "e", "t", "d", "f"}},
                    MaskCase{"EmptyNodeBit", 0x80000000u, {}},
                    MaskCase{"Everything", 0xFFFFFFFFu, {"xml", "r", "r", "c", "e", "t", "d", "p", "f"}}),
    [](const testing::TestParamInfo<MaskCase>& info) { return info.param.name; });
// clang-format on

TEST(LibraryWalk, WalkerWithoutCallbackVisitsQuietly)
{
    pugi::xml_document doc;
    // Default parse flags are enough here: elements, text and CDATA remain, so the walker still
    // meets nodes it would have to report.
    ASSERT_TRUE(doc.load_string(kAllKinds));
    // The empty braces stand for a missing callback. With all mask bits set, the nodes found are
    // shown, so the walker really reaches the point where it would call back.
    TreeWalker walker(0xFFFFFFFFu, {});
    EXPECT_TRUE(doc.traverse(walker));
}

// Answers by the label of the node; labels not in the table are accepted.
class TableFilter : public NodeFilter {
public:
    explicit TableFilter(std::map<std::string, int> answers) : m_answers(std::move(answers)) {}
    int acceptNode(pugi::xml_node node) const override
    {
        // Recorded before the answer is looked up, so a node whose answer stops the walk still
        // ends up as the last entry of asked.
        asked.push_back(label(node));
        const auto found = m_answers.find(label(node));
        // 1 accepts the node. In the rows below, 3 leaves out the node but still visits its
        // children, while 2, 0 and -1 end the walk. find() is used because operator[] would insert
        // and cannot be called in a const method.
        return found == m_answers.end() ? 1 : found->second;
    }
    // Mutable because acceptNode is const in the interface and still has to log its calls.
    mutable std::vector<std::string> asked;

private:
    std::map<std::string, int> m_answers;
};

// Keeps the nodes put to the filter apart from those passed to the callback. With a answered 3,
// asked still starts "a", "a1" while called starts at "a1".
struct FilterCase {
    const char* name;
    std::map<std::string, int> answers;
    bool completes;
    std::vector<std::string> asked;
    std::vector<std::string> called;
};

class FilterWalk : public testing::TestWithParam<FilterCase> {};

TEST_P(FilterWalk, AcceptsSkipsOrStopsByTheFiltersAnswer)
{
    pugi::xml_document doc;
    // The text between a and b tests the mask: no row expects "text" in asked, so with mask 0x2
    // the filter must not be consulted about it.
    ASSERT_TRUE(doc.load_string("<r><a><a1/></a>text<b><b1/></b><c/></r>"));
    // The same object is read after the walk, so the walker has to consult this filter itself for
    // asked to be filled. It is declared before the walker and so outlives it.
    TableFilter filter(GetParam().answers);
    std::vector<std::string> called;
    FilterTreeWalker walker(0x2, filter,
                            [&](pugi::xml_node& node) { called.push_back(label(node)); });
    // The walk starts at r, which is therefore missing from both lists. For {"b", 0} the result is
    // false, with a, a1 and b asked but just a and a1 called.
    EXPECT_EQ(doc.document_element().traverse(walker), GetParam().completes);
    EXPECT_EQ(filter.asked, GetParam().asked);
    EXPECT_EQ(called, GetParam().called);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Walkers, FilterWalk,
    testing::Values(
        FilterCase{"AcceptAll", {}, true, {"a", "a1", "b", "b1", "c"}, {"a", "a1", "b", "b1", "c"}},
        FilterCase{"SkipKeepsChildren", {{"a", 3}}, true, {"a", "a1", "b", "b1", "c"},
                   {"a1", "b", "b1", "c"}},
        FilterCase{"TwoForTheSecondNodeStops", {{"a1", 2}}, false, {"a", "a1"}, {"a"}},
        FilterCase{"ZeroStops", {{"b", 0}}, false, {"a", "a1", "b"}, {"a", "a1"}},
        FilterCase{"NegativeStops", {{"c", -1}}, false, {"a", "a1", "b", "b1", "c"},
                   {"a", "a1", "b", "b1"}}),
    [](const testing::TestParamInfo<FilterCase>& info) { return info.param.name; });
// clang-format on

// --- the layer's own walk ------------------------------------------------------

struct Event {
    std::string what;
    std::string node;
    // Depth as the walker gives it at the moment of the callback, counted from -1 for the start
    // node and 0 for its children.
    int depth;
    // Lets EXPECT_EQ compare whole vectors of events, so a wrong depth fails the test even when
    // the order is right.
    bool operator==(const Event& o) const
    {
        return what == o.what && node == o.node && depth == o.depth;
    }
};

// GoogleTest uses this to print events when a comparison fails; "enter d @1" is readable where raw
// bytes would not be.
std::ostream& operator<<(std::ostream& os, const Event& e)
{
    return os << e.what << " " << e.node << " @" << e.depth;
}

struct SpecialCase {
    const char* name;
    const char* xml;
    unsigned mask;
    std::vector<Event> events;
};

class SpecialWalk : public testing::TestWithParam<SpecialCase> {};

TEST_P(SpecialWalk, EntersAndLeavesInDocumentOrderWithDepth)
{
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(GetParam().xml));
    std::vector<Event> events;
    // Captured by reference in both callbacks, so they see the value assigned after construction.
    // It is null until then, which is harmless as long as no callback runs before the traverse
    // call.
    special::TreeWalker* self = nullptr;
    special::TreeWalker walker(
        GetParam().mask,
        [&](pugi::xml_node& n) {
            events.push_back({"enter", label(n), self->depth()});
        },
        [&](pugi::xml_node& n) {
            events.push_back({"leave", label(n), self->depth()});
        });
    self = &walker;
    pugi::xml_node root = doc.document_element();
    EXPECT_TRUE(special::traverse(root, walker));
    // A node with a following sibling leaves at its own depth, but a last child leaves one level
    // up, after the climb. In the first row d enters at 1 and leaves at 0, c1 enters and leaves at
    // 0, and c2 enters at 0 and leaves at -1. The start node has an enter event and no leave
    // event, even without children.
    EXPECT_EQ(events, GetParam().events);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Walkers, SpecialWalk,
    testing::Values(
        SpecialCase{"RootTwoChildrenGrandchild", "<root><c1><d/></c1><c2/></root>", 0x2,
                    {{"enter", "root", -1},
                     {"enter", "c1", 0},
                     {"enter", "d", 1},
                     {"leave", "d", 0},
                     {"leave", "c1", 0},
                     {"enter", "c2", 0},
                     {"leave", "c2", -1}}},
        SpecialCase{"RootWithoutChildren", "<root/>", 0x2, {{"enter", "root", -1}}},
        SpecialCase{"DeepLastChildrenClimbAtOnce", "<r><a><b><c/></b></a><z/></r>", 0x2,
                    {{"enter", "r", -1},
                     {"enter", "a", 0},
                     {"enter", "b", 1},
                     {"enter", "c", 2},
                     {"leave", "c", 1},
                     {"leave", "b", 0},
                     {"leave", "a", 0},
                     {"enter", "z", 0},
                     {"leave", "z", -1}}},
        SpecialCase{"TextOnly", "<r><a>x</a>y</r>", 0x4,
                    {{"enter", "x", 1}, {"leave", "x", 0}, {"enter", "y", 0}, {"leave", "y", -1}}},
        SpecialCase{"NothingShown", "<r><a>x</a>y</r>", 0x0, {}}),
    [](const testing::TestParamInfo<SpecialCase>& info) { return info.param.name; });
// clang-format on

// Returns false from the call named `failAt` for the node named `node`.
class FailingWalker : public special::XmlTreeWalker {
public:
    FailingWalker(std::string failAt, std::string node)
        : m_failAt(std::move(failAt)), m_node(std::move(node))
    {
    }
    // The four overrides differ just in the name they pass on, so the log shows which hook the
    // walk chose for a node and when.
    bool begin(pugi::xml_node& n) override { return step("begin", n); }
    bool for_each(pugi::xml_node& n) override { return step("for_each", n); }
    bool end_for_each(pugi::xml_node& n) override { return step("end_for_each", n); }
    bool end(pugi::xml_node& n) override { return step("end", n); }
    std::vector<std::string> calls;

private:
    // Logs first and decides afterwards, so the failing call is the last entry. Both the hook and
    // the node must match: failing "end_for_each" at "a" lets the earlier "end_for_each b" pass.
    bool step(const std::string& what, const pugi::xml_node& n)
    {
        calls.push_back(what + " " + label(n));
        return !(what == m_failAt && label(n) == m_node);
    }
    std::string m_failAt;
    std::string m_node;
};

struct AbortCase {
    const char* name;
    const char* failAt;
    const char* node;
    // Ends with the failing call, which proves that nothing follows it, not even end(). The "End"
    // row doubles as the full call order: a is left after b and before c is entered.
    std::vector<std::string> calls;
};

class SpecialWalkAbort : public testing::TestWithParam<AbortCase> {};

TEST_P(SpecialWalkAbort, FalseFromAnyCallEndsTheWalk)
{
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<r><a><b/></a><c/></r>"));
    FailingWalker walker(GetParam().failAt, GetParam().node);
    pugi::xml_node root = doc.document_element();
    // False is expected even when end() is the failing call, although all nodes have been visited
    // by then.
    EXPECT_FALSE(special::traverse(root, walker));
    EXPECT_EQ(walker.calls, GetParam().calls);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Walkers, SpecialWalkAbort,
    testing::Values(
        AbortCase{"Begin", "begin", "r", {"begin r"}},
        AbortCase{"ForEach", "for_each", "b", {"begin r", "for_each a", "for_each b"}},
        AbortCase{"LeavingLastChild", "end_for_each", "b",
                  {"begin r", "for_each a", "for_each b", "end_for_each b"}},
        AbortCase{"LeavingBeforeSibling", "end_for_each", "a",
                  {"begin r", "for_each a", "for_each b", "end_for_each b", "end_for_each a"}},
        AbortCase{"End", "end", "r",
                  {"begin r", "for_each a", "for_each b", "end_for_each b", "end_for_each a",
                   "for_each c", "end_for_each c", "end r"}}),
    [](const testing::TestParamInfo<AbortCase>& info) { return info.param.name; });
// clang-format on

// --- comparison ------------------------------------------------------------------

struct CompareCase {
    const char* name;
    const char* lhs;
    const char* rhs;
    // When true, comparison ends at the first difference, so these rows hold one report at most.
    // When false, a differing name does not prevent the attributes from being compared too.
    bool stop;
    bool same;
    // Attributes are paired by name and children by position. Differing attribute counts suppress
    // the value checks, whereas differing child counts still compare the shorter list's pairs: a,
    // b, c against a, x reports the count and then "b != x", with c left unpaired.
    std::vector<std::string> reports;
};

class CompareNodes : public testing::TestWithParam<CompareCase> {};

TEST_P(CompareNodes, ReportsEachDifference)
{
    pugi::xml_document left, right;
    ASSERT_TRUE(left.load_string(GetParam().lhs));
    ASSERT_TRUE(right.load_string(GetParam().rhs));
    std::vector<std::string> reports;
    EXPECT_EQ(xpugi::experimental::compareXMLNodes(
                  left.document_element(), right.document_element(),
                  [&](const std::string& text) { reports.push_back(text); }, GetParam().stop),
              GetParam().same);
    EXPECT_EQ(reports, GetParam().reports);
    // Repeats the comparison without a report callback; the verdict must not depend on anyone
    // listening.
    EXPECT_EQ(xpugi::experimental::compareXMLNodes(left.document_element(),
                                                   right.document_element(), {}, GetParam().stop),
              GetParam().same);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Compare, CompareNodes,
    testing::Values(
        CompareCase{"EqualTrees", "<r a='1'><x>t</x><y/></r>", "<r a='1'><x>t</x><y/></r>", false, true, {}},
        CompareCase{"AttributeOrderDoesNotMatter", "<a x='1' y='2'/>", "<a y='2' x='1'/>", false, true, {}},
        CompareCase{"Names", "<a/>", "<b/>", false, false, {"Element names differ: a != b"}},
        CompareCase{"TextValues", "<a>x</a>", "<a>y</a>", false, false, {"Element values differ: x != y"}},
        CompareCase{"AttributeCount", "<a x='1'/>", "<a/>", false, false,
                    {"# attributes differs for element a"}},
        CompareCase{"AttributeCountSkipsTheValues", "<a x='1' y='2'/>", "<a x='9'/>", false, false,
                    {"# attributes differs for element a"}},
        CompareCase{"AttributeMissing", "<a x='1'/>", "<a y='1'/>", false, false,
                    {"Attributes differ: x not found in element a"}},
        CompareCase{"AttributeValue", "<a x='1'/>", "<a x='2'/>", false, false,
                    {"Values differ for attribute x: 1 != 2"}},
        CompareCase{"EveryDifferenceWithoutStop", "<a x='1' y='1'/>", "<b x='2' y='2'/>", false, false,
                    {"Element names differ: a != b", "Values differ for attribute x: 1 != 2",
                     "Values differ for attribute y: 1 != 2"}},
        CompareCase{"FirstDifferenceWithStop", "<a x='1' y='1'/>", "<b x='2' y='2'/>", true, false,
                    {"Element names differ: a != b"}},
        CompareCase{"ChildCountThenTheShorterPairs", "<r><a/><b/><c/></r>", "<r><a/><x/></r>", false,
                    false, {"# children differs for element r", "Element names differ: b != x"}},
        CompareCase{"ChildCountWithStop", "<r><a/><b/><c/></r>", "<r><a/><x/></r>", true, false,
                    {"# children differs for element r"}},
        CompareCase{"ChildInDepthWithStop", "<r><a><b v='1'/></a><c/></r>", "<r><a><b v='2'/></a><d/></r>",
                    true, false, {"Values differ for attribute v: 1 != 2"}},
        CompareCase{"ChildInDepthWithoutStop", "<r><a><b v='1'/></a><c/></r>",
                    "<r><a><b v='2'/></a><d/></r>", false, false,
                    {"Values differ for attribute v: 1 != 2", "Element names differ: c != d"}},
        CompareCase{"ChildOrderMatters", "<r><a/><b/></r>", "<r><b/><a/></r>", false, false,
                    {"Element names differ: a != b", "Element names differ: b != a"}},
        CompareCase{"PcdataEqualsCdata", "<a>t</a>", "<a><![CDATA[t]]></a>", false, true, {}}),
    [](const testing::TestParamInfo<CompareCase>& info) { return info.param.name; });
// clang-format on

TEST(CompareNodesSelf, NodeWithItselfIsEqualWithoutReports)
{
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<r a='1'><x/></r>"));
    // Shared by both comparisons below, so the final check for zero covers the pair of equal
    // elements and the pair of empty nodes.
    int reports = 0;
    const auto count = [&](const std::string&) { ++reports; };
    EXPECT_TRUE(xpugi::experimental::compareXMLNodes(doc.document_element(), doc.document_element(),
                                                     count, true));
    EXPECT_TRUE(xpugi::experimental::compareXMLNodes(pugi::xml_node(), pugi::xml_node(), count,
                                                     true));
    EXPECT_EQ(reports, 0);
}

TEST(CompareNodesSelf, EmptyNodeAgainstAnElementDiffersByName)
{
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<a/>"));
    std::vector<std::string> reports;
    EXPECT_FALSE(xpugi::experimental::compareXMLNodes(
        pugi::xml_node(), doc.document_element(),
        [&](const std::string& text) { reports.push_back(text); }, false));
    // An empty node has an empty name, hence the two spaces before "!=". One report is expected
    // even without stop, as a has no attributes or children to add more.
    EXPECT_EQ(reports, std::vector<std::string>{"Element names differ:  != a"});
}

} // namespace
