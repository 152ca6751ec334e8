/*
 * Loads each simulator library variant in turn, compares the entry points it reports missing with
 * the expected list, then runs one init and deinit cycle on it.
 */
#include "sim_library.h"

#include <gtest/gtest.h>

namespace {

TEST(SimVariants, EachLibraryLacksExactlyTheEntryPointItLeavesOut)
{
    struct Case {
        const char* path;
        std::vector<std::string> missing;
    };
    const Case cases[] = {
        {KLPXI_SIM_LIBRARY, {}},
        {KLPXI_SIM_NET_LIBRARY, {}},
        {KLPXI_SIM_REV1, {"KeLoGetParamXML_strLEN"}},
        {KLPXI_SIM_REV5, {"KeLoWriteCANEx"}},
        {KLPXI_SIM_NOCAN, {"KeLoOpenCAN"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SimLibrary lib(c.path);
        // A variant that fails to load ends the whole test, so later ones go untried.
        ASSERT_TRUE(lib.loaded());
        EXPECT_EQ(lib.missing(), c.missing);
        int32_t count = 0;
        EXPECT_EQ(lib.KeLoDriverInit(&count), KLPXI_OK);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(lib.KeLoDriverDeInit(), KLPXI_OK);
    }
}

} // namespace
