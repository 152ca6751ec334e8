#pragma once

#include "sim_session.h"
#include "varno_access.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace varno_test {

// A test against the simulated driver, loaded the normal way through the
// access object; every test gets its own session and unloads at its end.
class SimAccessTest : public testing::Test {
protected:
    void TearDown() override { access.deinit(); }

    void load(const std::string& config = std::string())
    {
        // The old session clears the variables the new one sets.
        session.reset();
        session = std::make_unique<SimSession>(config);
        access.configureBackend(VarnoType::Local);
        ASSERT_EQ(access.load(), 6);
    }

    void start(const std::string& config = std::string())
    {
        ASSERT_NO_FATAL_FAILURE(load(config));
        ASSERT_EQ(access.init(), 0);
    }

    void fault(const std::string& rule)
    {
        ASSERT_EQ(access.setParamStruct_Str("sim", "Fault", rule), 0) << rule;
    }

    int journalIndex(const std::vector<std::string>& parts) const
    {
        return session->journalIndex(parts);
    }

    VarnoAccess access;
    std::unique_ptr<SimSession> session;
};

} // namespace varno_test
