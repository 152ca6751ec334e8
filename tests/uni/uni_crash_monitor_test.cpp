/*
 * Checks how the crash_monitor functions create, keep and release the one CrashMonitor held in the
 * static m_instance. That pointer outlives a test, so the fixture uninstalls before and after each
 * one. The tests compare addresses to tell whether a call reused the instance, and look for null
 * where none should exist.
 */
#include "crash_monitor.h"

#include <gtest/gtest.h>

namespace {

using crash_monitor::CrashMonitor;

class CrashMonitorFacade : public ::testing::Test {
protected:
    void SetUp() override { crash_monitor::uninstall(); }
    void TearDown() override { crash_monitor::uninstall(); }
};

TEST_F(CrashMonitorFacade, InstallTwiceKeepsTheOneInstance)
{
    EXPECT_TRUE(crash_monitor::install("/tmp/server"));
    const CrashMonitor* first = CrashMonitor::m_instance.get();
    ASSERT_NE(first, nullptr);

    EXPECT_TRUE(crash_monitor::install("/tmp/other"));
    EXPECT_EQ(CrashMonitor::m_instance.get(), first);
    // A count of one shows that the second install left no further owner, so resetting the pointer
    // can free the object.
    EXPECT_EQ(CrashMonitor::m_instance.use_count(), 1);
}

TEST_F(CrashMonitorFacade, UninstallReleasesTheInstanceAndIsHarmlessWithoutOne)
{
    // SetUp has already uninstalled, so this call meets no instance.
    crash_monitor::uninstall();
    EXPECT_EQ(CrashMonitor::m_instance, nullptr);

    crash_monitor::install("/tmp/server");
    crash_monitor::addFile("ZIZEDUZI.log", "Application Log File");
    crash_monitor::uninstall();
    EXPECT_EQ(CrashMonitor::m_instance, nullptr);
    // instance() throws when there is none, unlike GetOrCreateCrashMonitor(), which makes one.
    EXPECT_THROW(CrashMonitor::instance(), std::runtime_error);
}

TEST_F(CrashMonitorFacade, AddFileBeforeInstallCreatesTheInstanceThatInstallKeeps)
{
    crash_monitor::addFile("ZIZEDUZI.log", "Application Log File");
    const CrashMonitor* created = CrashMonitor::m_instance.get();
    ASSERT_NE(created, nullptr);

    EXPECT_TRUE(crash_monitor::install("/tmp/server"));
    EXPECT_EQ(CrashMonitor::m_instance.get(), created);
    EXPECT_EQ(crash_monitor::GetOrCreateCrashMonitor(), created);
}

TEST_F(CrashMonitorFacade, GetOrCreateMakesANewInstanceAfterUninstall)
{
    CrashMonitor* first = crash_monitor::GetOrCreateCrashMonitor();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(&CrashMonitor::instance(), first);

    crash_monitor::uninstall();
    // Checked for null only: the new object may get the freed one's address, so comparing with
    // first would prove nothing.
    EXPECT_NE(crash_monitor::GetOrCreateCrashMonitor(), nullptr);
    EXPECT_NE(CrashMonitor::m_instance, nullptr);
}

TEST_F(CrashMonitorFacade, ThreadAndReportOperationsCreateNoInstance)
{
    EXPECT_TRUE(crash_monitor::installToCurrentThread());
    crash_monitor::uninstallFromCurrentThread();
    crash_monitor::disableSystemCrashDialog();
    crash_monitor::generateReport();
    EXPECT_EQ(CrashMonitor::m_instance, nullptr);
}

TEST_F(CrashMonitorFacade, ThreadInstallationObjectIsFreshOnEveryCall)
{
    const auto first = crash_monitor::getThreadInstallationObject();
    const auto second = crash_monitor::getThreadInstallationObject();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Both objects are still held here, so different addresses prove that they are separate.
    EXPECT_NE(first.get(), second.get());

    first->ThreadStarted();
    first->ThreadStopped();
    EXPECT_EQ(CrashMonitor::m_instance, nullptr);
}

} // namespace
