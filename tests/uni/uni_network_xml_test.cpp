/*
 * Checks how network interfaces and their addresses are written as XML and read back, and how
 * prefix lengths become net mask text. Most cases are rows of tables run through parameterized
 * fixtures, while the NetXmlMachine tests work on the interfaces the host really has. Shared
 * helpers compare two values field by field, send an interface through an in-memory pugixml
 * document, or parse a literal into an element. Refusal shows up in two ways that the tests keep
 * apart: a false result for an incomplete form, and an exception for a number that does not
 * convert or a node that is no element.
 */
#include "uni_net_interface.h"
#include "xml_element.h"

#include <boost/lexical_cast.hpp>
#include <pugixml.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <bitset>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using uni::InterfaceAddress;
using uni::NetInterface;

// Uses EXPECT throughout, so one differing field does not hide the others. The text in where tells
// the addresses apart in failure messages, as this runs inside loops.
void expectSameAddress(const InterfaceAddress& a, const InterfaceAddress& b,
                       const std::string& where)
{
    EXPECT_EQ(a.family, b.family) << where;
    EXPECT_EQ(a.address, b.address) << where;
    EXPECT_EQ(a.mask, b.mask) << where;
    EXPECT_EQ(a.broadcast, b.broadcast) << where;
}

// Compares just what the XML form carries. The adapter name and the type are left out because a
// freshly read interface cannot have them; tests that care about the adapter name check it
// themselves.
void expectSameForm(const NetInterface& a, const NetInterface& b)
{
    EXPECT_EQ(a.name(), b.name());
    EXPECT_EQ(a.getInterfaceIndex(), b.getInterfaceIndex()) << a.name();
    EXPECT_EQ(a.flags(), b.flags()) << a.name();
    EXPECT_EQ(a.hwAddress(), b.hwAddress()) << a.name();
    // Must be an ASSERT: the loop indexes both objects by the count of a, so a shorter b would be
    // read past its end. It returns from this helper only, and the calling test goes on.
    ASSERT_EQ(a.interfaceAddressCount(), b.interfaceAddressCount()) << a.name();
    for (unsigned i = 0; i < a.interfaceAddressCount(); ++i)
        expectSameAddress(a.interfaceAddress(i), b.interfaceAddress(i),
                          a.name() + " #" + std::to_string(i));
}

// Reads from the very node that toXML filled, so no text is parsed on the way. Text goes to xml
// only when the caller passes a pointer, and it is captured before the read.
NetInterface roundTrip(const NetInterface& original, std::string* xml = nullptr)
{
    pugi::xml_document doc;
    pugi::xml_node element = doc.append_child("Interface");
    original.toXML(element);
    if (xml) {
        std::ostringstream out;
        // Raw format leaves out indentation and line breaks, so a table row can give the expected
        // text as one string. Printing the node rather than the document also keeps the XML
        // declaration out.
        element.print(out, "", pugi::format_raw);
        *xml = out.str();
    }
    NetInterface read;
    // EXPECT is needed here because an ASSERT returns without a value, which a function returning
    // NetInterface cannot do.
    EXPECT_TRUE(read.fromXML(element));
    return read;
}

// The returned node is a handle into doc, so the caller has to keep doc alive while using it.
// Loading replaces whatever doc held before. A parse error is reported, but the test still carries
// on with the root that was found, if there is one.
pugi::xml_node parsedElement(pugi::xml_document& doc, const std::string& text)
{
    EXPECT_TRUE(doc.load_string(text.c_str())) << text;
    return doc.document_element();
}

// --- built values, documentation-range addresses -------------------------------

struct RoundTripCase {
    const char* name;
    NetInterface value;
    // Added to value one by one in this order, which is also the order of the Address children
    // expected in xml.
    std::vector<InterfaceAddress> addresses;
    // Compared character by character, so attribute order counts and empty values must still be
    // written, as in broadcast="". Flags are decimal here: 0x1043 is 4096 + 64 + 3 = 4163.
    const char* xml;
};

class NetXmlRoundTrip : public testing::TestWithParam<RoundTripCase> {};

// The text is compared as well as the value read back. A round trip alone would pass if writing
// and reading were wrong in the same way, for example with two attributes swapped in both.
TEST_P(NetXmlRoundTrip, WritesTheFormAndReadsItBack)
{
    // GetParam gives a const reference to the shared row, so the addresses are added to a copy.
    NetInterface original = GetParam().value;
    for (const auto& address : GetParam().addresses)
        original.addInterfaceAddress(address);
    std::string xml;
    const NetInterface read = roundTrip(original, &xml);
    EXPECT_EQ(xml, GetParam().xml);
    expectSameForm(read, original);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    NetXml, NetXmlRoundTrip,
    testing::Values(
        RoundTripCase{"EthernetWithIPv4AndIPv6",
                      NetInterface("eth0", "", 2, 0x1043, "00:1a:2b:3c:4d:5e"),
                      {{InterfaceAddress::IPv4, "192.0.2.10", "255.255.255.0", "192.0.2.255"},
                       {InterfaceAddress::IPv6, "2001:db8::10", "ffff:ffff:ffff:ffff::", ""}},
                      "<Interface name=\"eth0\" index=\"2\" hwaddress=\"00:1a:2b:3c:4d:5e\" flags=\"4163\">"
                      "<Address family=\"1\" address=\"192.0.2.10\" mask=\"255.255.255.0\" broadcast=\"192.0.2.255\"/>"
                      "<Address family=\"2\" address=\"2001:db8::10\" mask=\"ffff:ffff:ffff:ffff::\" broadcast=\"\"/>"
                      "</Interface>"},
        RoundTripCase{"NoHardwareAddressNoAddresses", NetInterface("tun0", "", 7, 0x10d1, ""), {},
                      "<Interface name=\"tun0\" index=\"7\" hwaddress=\"\" flags=\"4305\"/>"},
        RoundTripCase{"IPv6MasksOfEveryWidth", NetInterface("br-lab", "", 12, 0x1003, "02:42:ac:11:00:02"),
                      {{InterfaceAddress::IPv6, "2001:db8:1::1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", ""},
                       {InterfaceAddress::IPv6, "2001:db8:2::1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ff00", ""},
                       {InterfaceAddress::IPv6, "2001:db8:3::1", "ffff:8000::", ""},
                       {InterfaceAddress::IPv6, "fe80::1", "ffff:ffff:ffff:ffff::", ""}},
                      "<Interface name=\"br-lab\" index=\"12\" hwaddress=\"02:42:ac:11:00:02\" flags=\"4099\">"
                      "<Address family=\"2\" address=\"2001:db8:1::1\" mask=\"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff\" broadcast=\"\"/>"
                      "<Address family=\"2\" address=\"2001:db8:2::1\" mask=\"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ff00\" broadcast=\"\"/>"
                      "<Address family=\"2\" address=\"2001:db8:3::1\" mask=\"ffff:8000::\" broadcast=\"\"/>"
                      "<Address family=\"2\" address=\"fe80::1\" mask=\"ffff:ffff:ffff:ffff::\" broadcast=\"\"/>"
                      "</Interface>"},
        RoundTripCase{"IPv4WithoutBroadcast", NetInterface("eth1", "", 3, 0x1003, "00:00:5e:00:53:01"),
                      {{InterfaceAddress::IPv4, "192.0.2.129", "255.255.255.128", ""},
                       {InterfaceAddress::IPv4, "192.0.2.1", "255.255.255.255", ""}},
                      "<Interface name=\"eth1\" index=\"3\" hwaddress=\"00:00:5e:00:53:01\" flags=\"4099\">"
                      "<Address family=\"1\" address=\"192.0.2.129\" mask=\"255.255.255.128\" broadcast=\"\"/>"
                      "<Address family=\"1\" address=\"192.0.2.1\" mask=\"255.255.255.255\" broadcast=\"\"/>"
                      "</Interface>"}),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });
// clang-format on

// --- the machine's own interfaces ------------------------------------------------

TEST(NetXmlMachine, EveryInterfaceReadsBackAsItWasWritten)
{
    const auto interfaces = NetInterface::getInterfaces();
    // Without this an empty list would skip the loop and the test would pass having compared
    // nothing.
    ASSERT_FALSE(interfaces.empty());
    for (const NetInterface& original : interfaces)
        expectSameForm(roundTrip(original), original);
}

// The list and the text come from two separate enumerations, so the comparison holds only if the
// host's interfaces and addresses stay the same between the two calls.
TEST(NetXmlMachine, EnumerationTextHoldsEveryInterfaceInOrder)
{
    const auto interfaces = NetInterface::getInterfaces();
    const std::string text = NetInterface::getInterfaceEnumerationXMLStr(false);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test: 0 means the text begins with the declaration, npos that it does not.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>", 0), 0u) << text;

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(text.c_str()));
    const pugi::xml_node network = doc.document_element();
    EXPECT_STREQ(network.name(), "Network");
    const pugi::xml_node enumerate = network.first_child();
    EXPECT_STREQ(enumerate.name(), "Enumerate");
    // Together with first_child above, this makes Enumerate the only child of Network.
    EXPECT_FALSE(enumerate.next_sibling());

    auto expected = interfaces.begin();
    for (pugi::xml_node element : enumerate.children()) {
        // Guards the dereference of expected further down: with more elements than interfaces the
        // iterator would already stand at the end.
        ASSERT_NE(expected, interfaces.end());
        EXPECT_STREQ(element.name(), "Interface");
        std::vector<std::string> names;
        for (pugi::xml_attribute attribute : element.attributes())
            names.push_back(attribute.name());
        // Comparing whole vectors pins the number and the order of the attributes as well as their
        // names.
        EXPECT_EQ(names, (std::vector<std::string>{"name", "index", "hwaddress", "flags"}));
        for (pugi::xml_node address : element.children()) {
            EXPECT_STREQ(address.name(), "Address");
            std::vector<std::string> addressNames;
            for (pugi::xml_attribute attribute : address.attributes())
                addressNames.push_back(attribute.name());
            EXPECT_EQ(addressNames,
                      (std::vector<std::string>{"family", "address", "mask", "broadcast"}));
        }
        // A new object for each element, because fromXML adds addresses to those already there and
        // reuse would carry them over from the element before.
        NetInterface read;
        ASSERT_TRUE(read.fromXML(element));
        expectSameForm(read, *expected);
        ++expected;
    }
    // Catches the opposite mismatch, where the text holds fewer elements than there are interfaces
    // and the loop simply ends early.
    EXPECT_EQ(expected, interfaces.end());
}

TEST(NetXmlMachine, IndentedEnumerationPutsEachElementOnItsOwnLineOneTabDeeper)
{
    const std::string text = NetInterface::getInterfaceEnumerationXMLStr(true);
    std::istringstream in(text);
    std::vector<std::string> lines;
    // A line break at the very end of the text yields no extra empty line here, so the last entry
    // is the closing Network tag with or without one.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Five lines are the bare frame: the declaration, two opening tags and two closing tags. Fewer
    // would make the fixed indexes and size() - 2 below wrong.
    ASSERT_GE(lines.size(), 5u) << text;
    EXPECT_EQ(lines[0], "<?xml version=\"1.0\"?>");
    EXPECT_EQ(lines[1], "<Network>");
    EXPECT_EQ(lines[2], "\t<Enumerate>");
    EXPECT_EQ(lines[lines.size() - 2], "\t</Enumerate>");
    EXPECT_EQ(lines.back(), "</Network>");
    // Visits only the lines between the frame's three at the top and two at the bottom. With 8
    // lines i runs from 3 to 5; with 5 lines the body does not run.
    for (std::size_t i = 3; i + 2 < lines.size(); ++i) {
        const std::string& line = lines[i];
        // An interface without addresses is a single self-closing line and has no closing tag of
        // its own, so the prefix has to cover both the opening and the self-closing form.
        const bool isInterface =
            line.rfind("\t\t<Interface ", 0) == 0 || line == "\t\t</Interface>";
        const bool isAddress = line.rfind("\t\t\t<Address ", 0) == 0;
        EXPECT_TRUE(isInterface || isAddress) << line;
    }
}

// Masks of the machine's addresses, rebuilt from their prefix lengths.
TEST(NetXmlMachine, PrefixToNetmaskGivesTheMachinesOwnMaskTexts)
{
    // Counts the masks really checked, so that the test fails instead of passing idly when each
    // address was skipped.
    int compared = 0;
    for (const NetInterface& netInterface : NetInterface::getInterfaces()) {
        for (unsigned i = 0; i < netInterface.interfaceAddressCount(); ++i) {
            const InterfaceAddress address = netInterface.interfaceAddress(i);
            // Sixteen bytes hold either family; for IPv4 inet_pton fills the first four and the
            // loop below stops there.
            unsigned char bytes[16] = {};
            const int family = address.family == InterfaceAddress::IPv4 ? AF_INET : AF_INET6;
            // inet_pton returns 1 only for valid text of the given family, so an address without a
            // usable mask is passed over rather than counted as a failure.
            if (address.mask.empty() || inet_pton(family, address.mask.c_str(), bytes) != 1)
                continue;
            unsigned prefix = 0;
            for (unsigned b = 0; b < (family == AF_INET ? 4u : 16u); ++b)
                prefix += std::bitset<8>(bytes[b]).count();
            EXPECT_EQ(address.prefixToNetmask(prefix), address.mask) << netInterface.name();
            ++compared;
        }
    }
    EXPECT_GT(compared, 0);
}

// --- reading -------------------------------------------------------------------

TEST(NetXmlRead, ReadingTheSameElementTwiceDoublesTheAddresses)
{
    NetInterface original("eth0", "", 2, 0x1043, "00:1a:2b:3c:4d:5e");
    original.addInterfaceAddress({InterfaceAddress::IPv4, "192.0.2.10", "255.255.255.0",
                                  "192.0.2.255"});
    original.addInterfaceAddress({InterfaceAddress::IPv6, "2001:db8::10",
                                  "ffff:ffff:ffff:ffff::", ""});
    pugi::xml_document doc;
    pugi::xml_node element = doc.append_child("Interface");
    original.toXML(element);

    NetInterface read;
    ASSERT_TRUE(read.fromXML(element));
    ASSERT_TRUE(read.fromXML(element));
    // Two addresses read twice make four, because fromXML appends instead of replacing. The ASSERT
    // also protects the accesses to indexes 2 and 3.
    ASSERT_EQ(read.interfaceAddressCount(), 4u);
    expectSameAddress(read.interfaceAddress(2), original.interfaceAddress(0), "third");
    expectSameAddress(read.interfaceAddress(3), original.interfaceAddress(1), "fourth");
}

// Of the Address children, the first has an unknown family and the third lacks broadcast. The
// Other element has a complete form but the wrong name, and the bare text is no element. The two
// good addresses must keep their order.
TEST(NetXmlRead, AddressChildrenThatDoNotReadAreLeftOut)
{
    pugi::xml_document doc;
    const pugi::xml_node element =
        parsedElement(doc,
                      "<Interface name='eth0' index='2' hwaddress='' flags='3'>"
                      "<Address family='3' address='192.0.2.1' mask='255.255.255.0' broadcast=''/>"
                      "<Address family='1' address='192.0.2.2' mask='255.255.255.0' broadcast=''/>"
                      "<Address family='2' address='2001:db8::2' mask='ffff::'/>"
                      "<Other family='2' address='2001:db8::3' mask='ffff::' broadcast=''/>"
                      "text"
                      "<Address family='2' address='2001:db8::4' mask='ffff::' broadcast=''/>"
                      "</Interface>");
    NetInterface read;
    // Unreadable children do not make the interface fail. The text child must be passed over
    // before it reaches InterfaceAddress::fromXML, which throws for a node that is no element.
    ASSERT_TRUE(read.fromXML(element));
    ASSERT_EQ(read.interfaceAddressCount(), 2u);
    EXPECT_EQ(read.interfaceAddress(0).address, "192.0.2.2");
    EXPECT_EQ(read.interfaceAddress(1).address, "2001:db8::4");
}

TEST(NetXmlRead, AdapterNameAndKindAreNotPartOfTheForm)
{
    NetInterface original("eth0", "adapter A", 2, 3, "");
    EXPECT_EQ(original.adapterName(), "adapter A");
    std::string xml;
    const NetInterface read = roundTrip(original, &xml);
    // Looks for the start of the adapter's name anywhere in the text, so it would also catch an
    // attribute whose name contains that word.
    EXPECT_EQ(xml.find("adapter"), std::string::npos) << xml;
    EXPECT_EQ(read.adapterName(), "");

    pugi::xml_document doc;
    // Starts with other values to show that reading replaces the fields of the form, such as the
    // name, and leaves the adapter name as it was instead of clearing it.
    NetInterface keeps("old", "adapter B", 1, 1, "");
    ASSERT_TRUE(keeps.fromXML(parsedElement(doc, xml)));
    EXPECT_EQ(keeps.adapterName(), "adapter B");
    EXPECT_EQ(keeps.type(), 0);
    EXPECT_EQ(keeps.name(), "eth0");
}

struct HwCase {
    const char* name;
    const char* text;
    // The expected normal form: two lower-case hex digits for each byte, joined by colons
    // whichever separator came in.
    const char* read;
};

class NetXmlHardwareAddress : public testing::TestWithParam<HwCase> {};

// Feeds the same text to the constructor and to fromXML, which must agree. Every separator ends a
// piece, so "1:2:" has an empty third piece and gives 01:02:00. A piece is read up to its first
// non-hex character, so "1g" is 01, and only its low byte is kept: 0x100 becomes 00 and 0x1ff
// becomes ff.
TEST_P(NetXmlHardwareAddress, ReadsPiecesBetweenDashesAndColonsAsHexBytes)
{
    EXPECT_EQ(NetInterface("x", "", 1, 0, GetParam().text).hwAddress(), GetParam().read);
    pugi::xml_document doc;
    pugi::xml_node element = doc.append_child("Interface");
    element.append_attribute("name") = "x";
    element.append_attribute("index") = "1";
    element.append_attribute("hwaddress") = GetParam().text;
    element.append_attribute("flags") = "0";
    // Begins with a hardware address of its own, so the Empty row proves that an empty attribute
    // clears the old bytes rather than leaving them.
    NetInterface read("y", "", 9, 9, "ff:ff");
    ASSERT_TRUE(read.fromXML(element));
    EXPECT_EQ(read.hwAddress(), GetParam().read);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    NetXml, NetXmlHardwareAddress,
    testing::Values(HwCase{"Colons", "00:1a:2b:3c:4d:5e", "00:1a:2b:3c:4d:5e"},
                    HwCase{"Dashes", "00-1a-2b-3c-4d-5e", "00:1a:2b:3c:4d:5e"},
                    HwCase{"UpperCase", "00:1A:2B:3C:4D:5E", "00:1a:2b:3c:4d:5e"},
                    HwCase{"EmptyPieceCounts", "00::11", "00:00:11"},
                    HwCase{"TrailingSeparator", "1:2:", "01:02:00"},
                    HwCase{"Empty", "", ""},
                    HwCase{"NotHexIsZero", "zz:1", "00:01"},
                    HwCase{"StopsAtTheFirstOtherCharacter", "1g:a.b", "01:0a"},
                    HwCase{"PrefixAndBlanksAllowed", "0x1f: b", "1f:0b"},
                    HwCase{"LowestEightBits", "100:1ff", "00:ff"}),
    [](const testing::TestParamInfo<HwCase>& info) { return info.param.name; });
// clang-format on

struct BadInterfaceCase {
    const char* name;
    const char* xml;
    // True when a number fails to convert and boost::bad_lexical_cast is expected, false when an
    // attribute is absent and fromXML must return false.
    bool throws;
};

class NetXmlBadInterface : public testing::TestWithParam<BadInterfaceCase> {};

// A refused element, whether by result or by exception, leaves the object
// exactly as it was.
TEST_P(NetXmlBadInterface, LeavesTheObjectUnchanged)
{
    // Each field differs from what the refused elements carry, so even a partial assignment would
    // be noticed.
    NetInterface target("before", "adapter", 5, 0x1003, "00:1a:2b:3c:4d:5e");
    target.addInterfaceAddress({InterfaceAddress::IPv4, "192.0.2.5", "255.255.255.0",
                                "192.0.2.255"});
    const NetInterface copy = target;

    pugi::xml_document doc;
    const pugi::xml_node element = parsedElement(doc, GetParam().xml);
    // For the throwing rows this means that index and flags are both converted before anything is
    // stored: "FlagsNotANumber" has a good index of 7, yet the target must still hold 5.
    if (GetParam().throws)
        EXPECT_THROW(target.fromXML(element), boost::bad_lexical_cast);
    else
        EXPECT_FALSE(target.fromXML(element));
    expectSameForm(target, copy);
    // Checked on its own because expectSameForm does not look at the adapter name.
    EXPECT_EQ(target.adapterName(), "adapter");
}

// A readable address inside each refused element. If children were added before the attributes had
// been accepted, the target would end with two addresses instead of one. It is a macro so that it
// joins the string literals around it.
#define ADDR "<Address family='2' address='2001:db8::9' mask='ffff::' broadcast=''/>"

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    NetXml, NetXmlBadInterface,
    testing::Values(
        BadInterfaceCase{"NoName", "<Interface index='1' hwaddress='' flags='1'>" ADDR "</Interface>", false},
        BadInterfaceCase{"NoIndex", "<Interface name='a' hwaddress='' flags='1'>" ADDR "</Interface>", false},
        BadInterfaceCase{"NoHwAddress", "<Interface name='a' index='1' flags='1'>" ADDR "</Interface>", false},
        BadInterfaceCase{"NoFlags", "<Interface name='a' index='1' hwaddress=''>" ADDR "</Interface>", false},
        BadInterfaceCase{"FractionalIndex",
                         "<Interface name='a' index='1.5' hwaddress='01:02' flags='1'>" ADDR "</Interface>", true},
        BadInterfaceCase{"EmptyIndex", "<Interface name='a' index='' hwaddress='01:02' flags='1'>" ADDR "</Interface>",
                         true},
        BadInterfaceCase{"FlagsNotANumber",
                         "<Interface name='a' index='7' hwaddress='01:02' flags='up'>" ADDR "</Interface>", true},
        BadInterfaceCase{"FlagsBeyondInt",
                         "<Interface name='a' index='7' hwaddress='01:02' flags='4294967295'>" ADDR "</Interface>",
                         true}),
    [](const testing::TestParamInfo<BadInterfaceCase>& info) { return info.param.name; });
// clang-format on

TEST(NetXmlRead, SignedValuesConvertAndFlagsAreStoredUnsigned)
{
    pugi::xml_document doc;
    NetInterface read;
    ASSERT_TRUE(read.fromXML(
        parsedElement(doc, "<Interface name='a' index='+4' hwaddress='' flags='-1'/>")));
    EXPECT_EQ(read.getInterfaceIndex(), 4);
    // Flags are converted as a signed int and then stored unsigned, so -1 wraps to 0xFFFFFFFF. The
    // same bits written as 4294967295 do not fit an int and are refused in the FlagsBeyondInt row.
    EXPECT_EQ(read.flags(), 0xFFFFFFFFu);
}

TEST(NetXmlRead, NodeThatIsNoElementThrows)
{
    pugi::xml_document doc;
    // The first child is the text inside the element, a node that exists but has no attributes.
    const pugi::xml_node text = parsedElement(doc, "<Interface>text</Interface>").first_child();
    NetInterface netInterface;
    InterfaceAddress address;
    EXPECT_THROW(netInterface.fromXML(text), xpugi::xml_element_exception);
    EXPECT_THROW(address.fromXML(text), xpugi::xml_element_exception);
    // An empty node handle is a plain false, unlike the existing text node above, which throws.
    EXPECT_FALSE(netInterface.fromXML(pugi::xml_node()));
    EXPECT_FALSE(address.fromXML(pugi::xml_node()));
}

struct AddressCase {
    const char* name;
    const char* xml;
    bool reads;
};

class NetXmlAddress : public testing::TestWithParam<AddressCase> {};

// Rows that read are all checked against the same fixed values, so a new one must carry those too.
// The family is matched as exact text, which is why "01" and " 1" fail although they are
// numerically 1. The element's name does not matter here; NetInterface checks it for its children.
TEST_P(NetXmlAddress, ReadsOnlyACompleteFormWithAKnownFamily)
{
    // Differs from the readable rows in every field, including a broadcast that is not empty. A
    // successful read must therefore overwrite all four, and a failed one must leave all four.
    InterfaceAddress address(InterfaceAddress::IPv6, "2001:db8::1", "ffff::", "x");
    pugi::xml_document doc;
    EXPECT_EQ(address.fromXML(parsedElement(doc, GetParam().xml)), GetParam().reads);
    if (GetParam().reads) {
        EXPECT_EQ(address.family, InterfaceAddress::IPv4);
        EXPECT_EQ(address.address, "192.0.2.7");
        EXPECT_EQ(address.mask, "255.255.255.0");
        EXPECT_EQ(address.broadcast, "");
    } else {
        expectSameAddress(
            address, InterfaceAddress(InterfaceAddress::IPv6, "2001:db8::1", "ffff::", "x"), "");
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    NetXml, NetXmlAddress,
    testing::Values(
        AddressCase{"Complete", "<Address family='1' address='192.0.2.7' mask='255.255.255.0' broadcast=''/>", true},
        AddressCase{"AnyElementName", "<Addr family='1' address='192.0.2.7' mask='255.255.255.0' broadcast=''/>", true},
        AddressCase{"NoFamily", "<Address address='192.0.2.7' mask='255.255.255.0' broadcast=''/>", false},
        AddressCase{"NoAddress", "<Address family='1' mask='255.255.255.0' broadcast=''/>", false},
        AddressCase{"NoMask", "<Address family='1' address='192.0.2.7' broadcast=''/>", false},
        AddressCase{"NoBroadcast", "<Address family='1' address='192.0.2.7' mask='255.255.255.0'/>", false},
        AddressCase{"FamilyThree", "<Address family='3' address='192.0.2.7' mask='255.255.255.0' broadcast=''/>", false},
        AddressCase{"FamilyLeadingZero", "<Address family='01' address='192.0.2.7' mask='255.255.255.0' broadcast=''/>", false},
        AddressCase{"FamilyBlank", "<Address family=' 1' address='192.0.2.7' mask='255.255.255.0' broadcast=''/>", false},
        AddressCase{"FamilyEmpty", "<Address family='' address='192.0.2.7' mask='255.255.255.0' broadcast=''/>", false}),
    [](const testing::TestParamInfo<AddressCase>& info) { return info.param.name; });
// clang-format on

// --- net masks -------------------------------------------------------------------

struct MaskCase {
    const char* name;
    // A plain int, so that rows can also use values that name no family, such as 0 and 3.
    int family;
    unsigned prefix;
    const char* mask;
};

class NetXmlPrefix : public testing::TestWithParam<MaskCase> {};

TEST_P(NetXmlPrefix, GivesTheMaskTextOfTheFamily)
{
    InterfaceAddress address;
    address.family = static_cast<InterfaceAddress::IP_FAMILY>(GetParam().family);
    EXPECT_EQ(address.prefixToNetmask(GetParam().prefix), GetParam().mask);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    NetXml, NetXmlPrefix,
    testing::Values(MaskCase{"V4_0", 1, 0, "0.0.0.0"},
                    MaskCase{"V4_1", 1, 1, "128.0.0.0"},
                    MaskCase{"V4_20", 1, 20, "255.255.240.0"},
                    MaskCase{"V4_24", 1, 24, "255.255.255.0"},
                    MaskCase{"V4_31", 1, 31, "255.255.255.254"},
                    MaskCase{"V4_32", 1, 32, "255.255.255.255"},
                    MaskCase{"V4_33", 1, 33, ""},
                    MaskCase{"V6_0", 2, 0, "::"},
                    MaskCase{"V6_1", 2, 1, "8000::"},
                    MaskCase{"V6_8", 2, 8, "ff00::"},
                    MaskCase{"V6_16", 2, 16, "ffff::"},
                    MaskCase{"V6_17", 2, 17, "ffff:8000::"},
                    MaskCase{"V6_32", 2, 32, "ffff:ffff::"},
                    MaskCase{"V6_64", 2, 64, "ffff:ffff:ffff:ffff::"},
                    MaskCase{"V6_112", 2, 112, "ffff:ffff:ffff:ffff:ffff:ffff:ffff::"},
                    MaskCase{"V6_120", 2, 120, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ff00"},
                    MaskCase{"V6_127", 2, 127, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe"},
                    MaskCase{"V6_128", 2, 128, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
                    MaskCase{"V6_129", 2, 129, ""},
                    MaskCase{"OtherFamily_8", 3, 8, "ff00::"},
                    MaskCase{"OtherFamily_LowByteOnly", 0, 256 + 64, "ffff:ffff:ffff:ffff::"}),
    [](const testing::TestParamInfo<MaskCase>& info) { return info.param.name; });
// clang-format on

TEST(NetXmlPrefixOtherFamily, PrefixBeyond128Throws)
{
    InterfaceAddress address;
    // With this family 129 throws, whereas IPv6 answers it with empty text. Its low byte is still
    // 129, so it stays out of range, unlike 256 + 64 in the table above.
    address.family = static_cast<InterfaceAddress::IP_FAMILY>(3);
    // Written out instead of EXPECT_THROW so that the message can be compared too.
    try {
        address.prefixToNetmask(129);
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Prefix length must be between 0 and 128");
    }
}

} // namespace
