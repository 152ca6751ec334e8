/*
 * Checks that a script task hands out its commands in the order given and then keeps handing out a
 * SCRIPT_END command with an empty line. An empty script therefore gives the end command on its
 * first call.
 */
#include "cal_script_task.h"

#include <gtest/gtest.h>

#include <boost/variant/get.hpp>

namespace {

using namespace varno_cal;
using namespace varno_cal::commands;

TEST(ScriptTask, HandsOutTheScriptInOrderThenTheScriptEndOnEveryCall)
{
    CalScriptTask task({CalCommand(SimpleCommand(VERSION_API), "VersionAPI"),
                        CalCommand(CommandArg1<int>(MS_WAIT, 5), "MS_WAIT 5")});
    auto first = task.nextCommand();
    auto second = task.nextCommand();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->line, "VersionAPI");
    EXPECT_EQ(second->line, "MS_WAIT 5");

    // Called three times because a task that gave the end once and then nothing would pass a
    // single check.
    for (int call = 0; call < 3; ++call) {
        const auto end = task.nextCommand();
        ASSERT_TRUE(end);
        const auto* simple = boost::get<SimpleCommand>(&end->command);
        ASSERT_NE(simple, nullptr);
        EXPECT_EQ(simple->cmd, SCRIPT_END);
        EXPECT_EQ(end->line, "");
    }
}

TEST(ScriptTask, EmptyScriptEndsAtOnce)
{
    CalScriptTask task({});
    const auto end = task.nextCommand();
    ASSERT_TRUE(end);
    const auto* simple = boost::get<SimpleCommand>(&end->command);
    ASSERT_NE(simple, nullptr);
    EXPECT_EQ(simple->cmd, SCRIPT_END);
}

} // namespace
