/*
 * Shows that a singleton can be reached only while its owner keeps m_instance set, and that asking
 * at other times throws.
 */
#include "uni_singleton.h"

#include <gtest/gtest.h>

namespace {

class Counter : public uni::Singleton<Counter> {
public:
    int value = 0;
};

TEST(Singleton, AskingBeforeCreationThrows)
{
    // The pointer is static and shared by both tests, so it is cleared here.
    Counter::m_instance.reset();
    try {
        Counter::instance();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Singleton not instantiated");
    }
}

TEST(Singleton, OwnerCreatesAndReleasesTheOneInstance)
{
    Counter::m_instance = std::make_shared<Counter>();
    Counter::instance().value = 7;
    EXPECT_EQ(&Counter::instance(), Counter::m_instance.get());
    EXPECT_EQ(Counter::instance().value, 7);

    Counter::m_instance.reset();
    EXPECT_THROW(Counter::instance(), std::runtime_error);
}

} // namespace
