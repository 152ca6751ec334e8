/*
 * Checks the application's data object in its untouched state, its list of baud rates and its
 * plain setters, then the comparison that orders serial port names. Each data test builds an
 * object of its own, so nothing carries over from one to the next. The comparison is tested
 * through std::sort on whole lists from a table, and by direct calls for names that must compare
 * as equivalent.
 */
#include "test_name.h"
#include "zizeduzi_application_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TEST(ApplicationData, StartsEmpty)
{
    ZizedUziApplicationData data(nullptr);
    EXPECT_TRUE(data.getAppFolders().empty());
    EXPECT_TRUE(data.getComPort().isEmpty());
    EXPECT_EQ(data.getBaudRate(), 0u);
    EXPECT_FALSE(data.getStartServer());
    EXPECT_EQ(data.getVersions().appVersion, "");
}

TEST(ApplicationData, OffersThirtyBaudRatesFrom50To4000000)
{
    ZizedUziApplicationData data(nullptr);
    const QStringList rates = data.getBaudRates()->stringList();
    ASSERT_EQ(rates.size(), 30);
    EXPECT_EQ(rates.first(), "50");
    EXPECT_EQ(rates.last(), "4000000");
    EXPECT_TRUE(rates.contains("115200"));
    // Refilling replaces the list instead of appending to it.
    EXPECT_EQ(data.getBaudRates()->rowCount(), 30);
}

TEST(ApplicationData, KeepsPortAndBaudRateUnchecked)
{
    ZizedUziApplicationData data(nullptr);
    data.setComPort("/dev/pts/77");
    data.setBaudRate(12345);
    data.setStartServer(true);
    EXPECT_EQ(data.getComPort(), "/dev/pts/77");
    EXPECT_EQ(data.getBaudRate(), 12345u);
    EXPECT_TRUE(data.getStartServer());
}

struct PortOrderCase {
    std::vector<std::string> in;
    std::vector<std::string> out;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// PortOrderCase; without it a failing row prints as raw bytes.
void PrintTo(const PortOrderCase& c, std::ostream* out)
{
    *out << c.in.size() << " ports";
    for (const auto& name : c.in) {
        *out << " " << name;
    }
}

class SerialPortOrder : public ::testing::TestWithParam<PortOrderCase> {};

// ttyS2 comes before ttyS10 because 2 < 10, where a plain text comparison would put ttyS10 first.
TEST_P(SerialPortOrder, SortsByNumberFromFirstDigit)
{
    auto ports = GetParam().in;
    std::sort(ports.begin(), ports.end(), compareSerPorts);
    EXPECT_EQ(ports, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SerialPortOrder,
    ::testing::Values(PortOrderCase{{"/dev/ttyS10", "/dev/ttyS2", "/dev/ttyACM0"},
                                    {"/dev/ttyACM0", "/dev/ttyS2", "/dev/ttyS10"}},
                      PortOrderCase{{"/dev/ttyUSB3", "/dev/console", "/dev/ttyS1"},
                                    {"/dev/console", "/dev/ttyS1", "/dev/ttyUSB3"}},
                      // Digits followed by text, or a number beyond 32 bits, go last.
                      PortOrderCase{{"/dev/tty1a", "/dev/ttyS99999999999", "/dev/ttyS4"},
                                    {"/dev/ttyS4", "/dev/tty1a", "/dev/ttyS99999999999"}},
                      PortOrderCase{{}, {}}),
    [](const ::testing::TestParamInfo<PortOrderCase>& info) {
        std::string names;
        for (const auto& port : info.param.in)
            names += port.substr(port.rfind('/') + 1) + ' ';
        // GoogleTest refuses an empty parameter name, so the row without ports needs one of its
        // own.
        return info.param.in.empty() ? std::string("NoPorts") : varno_test::testName(names);
    });

// Equivalent means false in both directions, as std::sort requires of its comparison.
TEST(SerialPortOrder, NamesWithoutDigitsAreEquivalent)
{
    EXPECT_FALSE(compareSerPorts("/dev/a", "/dev/b"));
    EXPECT_FALSE(compareSerPorts("/dev/b", "/dev/a"));
    EXPECT_FALSE(compareSerPorts("/dev/ttyS1", "/dev/a"));
}

} // namespace
