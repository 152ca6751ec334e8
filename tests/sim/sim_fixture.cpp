/*
 * Gives simulator tests a controlled environment: scoped variables, a temporary directory, and a
 * load and unload sequence for the library. startSim sets the configuration variable before it
 * loads and initialises the driver, and stopSim undoes these steps in reverse. Call stopSim before
 * starting again, because the new library is opened before the assignment releases the old one.
 */
#include "sim_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : m_name(name)
{
    // Copied at once, since the setenv below may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name))
        m_old = old;
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv()
{
    // A variable that was unset before is removed again rather than left empty.
    if (m_old)
        setenv(m_name.c_str(), m_old->c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

TempDir::TempDir()
{
    // mkdtemp replaces the six X characters in place, so tmpl holds the real path only after the
    // call.
    std::string tmpl = (std::filesystem::temp_directory_path() / "klpxi_sim_XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        ADD_FAILURE() << "mkdtemp failed";
    m_path = tmpl;
}

TempDir::~TempDir()
{
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& content) const
{
    const std::string file = m_path + "/" + name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void SimFixture::startSim(const std::string& config, bool openBoards)
{
    if (config.empty())
        unsetenv("VARNO_SIM_CONFIG");
    else
        m_configEnv =
            std::make_unique<ScopedEnv>("VARNO_SIM_CONFIG", m_dir.write("sim.ini", config));
    m_lib = std::make_unique<SimLibrary>(KLPXI_SIM_LIBRARY);
    ASSERT_TRUE(m_lib->loaded());
    ASSERT_TRUE(m_lib->missing().empty());
    ASSERT_EQ(m_lib->KeLoDriverInit(&m_boardCount), KLPXI_OK)
        << m_lib->getStruct("sim", "LastError");
    if (openBoards) {
        ASSERT_EQ(m_lib->KeLoSetParam_i32(0, 1104, 0), KLPXI_OK);
    }
}

void SimFixture::stopSim()
{
    // After a failed load the entry points are null, hence the check. TearDown may also come after
    // an explicit stopSim, when m_lib is already empty.
    if (m_lib && m_lib->loaded())
        m_lib->KeLoDriverDeInit();
    m_lib.reset();
    m_configEnv.reset();
}

int32_t SimFixture::fault(const std::string& rule)
{
    return m_lib->KeLoSetParamStruct_str("sim", "Fault", rule.c_str());
}
