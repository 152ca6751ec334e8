#pragma once

#include "sim_library.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// A fresh directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return m_path; }
    std::string write(const std::string& name, const std::string& content) const;

private:
    std::string m_path;
};

std::string readFile(const std::string& path);

// Loads the simulator with a configuration (the built-in one when empty),
// initialises the driver and opens all boards; de-initialises and unloads
// at the end of the test.
class SimFixture : public testing::Test {
protected:
    void startSim(const std::string& config = "", bool openBoards = true);
    void stopSim();
    void TearDown() override { stopSim(); }

    // KeLoSetParamStruct_str("sim", "Fault", rule).
    int32_t fault(const std::string& rule);

    TempDir m_dir;
    std::unique_ptr<ScopedEnv> m_configEnv;
    std::unique_ptr<SimLibrary> m_lib;
    int32_t m_boardCount = 0;
};
