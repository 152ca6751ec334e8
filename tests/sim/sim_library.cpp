/*
 * Opens a simulator library at run time and reaches the driver through function pointers looked up
 * by name. The constructor fills the pointers and the destructor closes the handle, so they must
 * not be called after the object is gone. The wrappers come in two forms: one hands the status
 * back to the caller, the other expects success and returns the value.
 */
#include "sim_library.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

SimLibrary::SimLibrary(const std::string& path)
{
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        ADD_FAILURE() << "dlopen " << path << ": " << dlerror();
        // The pointers stay null and m_missing stays empty, so test loaded() before relying on
        // missing().
        return;
    }
// Each name serves both as the member to fill and, through #name, as the symbol to look up. A
// symbol not found is recorded and the loop of names goes on.
#define SIM_RESOLVE(name)                                                                          \
    name = reinterpret_cast<decltype(name)>(dlsym(m_handle, #name));                               \
    if (!name)                                                                                     \
        m_missing.push_back(#name);
    SIM_ENTRY_POINTS(SIM_RESOLVE)
#undef SIM_RESOLVE
}

SimLibrary::~SimLibrary()
{
    if (m_handle)
        dlclose(m_handle);
}

namespace {

// Reads with a growing buffer. A text of 40 characters is refused at 16 bytes, the length query
// says 40, and the second read uses 41. It loops because the text may have grown between query and
// read.
template <typename Get, typename Len>
int32_t readGrowing(Get get, Len len, const std::string& target, const std::string& item,
                    std::string& out)
{
    std::vector<char> buffer(16, '\0');
    for (;;) {
        const int32_t s =
            get(target.c_str(), item.c_str(), buffer.data(), static_cast<uint32_t>(buffer.size()));
        if (s != KLPXI_ERR_BUFFER_TOO_SMALL) {
            // Zero and negative statuses, which are warnings, deliver text; on an error out keeps
            // its old content.
            if (s <= 0)
                out = buffer.data();
            return s;
        }
        uint32_t length = 0;
        const int32_t ls = len(target.c_str(), item.c_str(), &length);
        // A warning from the length query also ends the read here, with out unchanged.
        if (ls != 0)
            return ls;
        // The reported length leaves out the terminating zero.
        buffer.resize(length + 1);
    }
}

} // namespace

int32_t SimLibrary::getStruct(const std::string& target, const std::string& item, std::string& out)
{
    return readGrowing(KeLoGetParamStruct_str, KeLoGetParamStruct_strLEN, target, item, out);
}

int32_t SimLibrary::getXml(const std::string& target, const std::string& item, std::string& out)
{
    return readGrowing(KeLoGetParamXML_str, KeLoGetParamXML_strLEN, target, item, out);
}

// A status other than KLPXI_OK marks the test failed without stopping it. A warning still returns
// the text, an error an empty string.
std::string SimLibrary::getStruct(const std::string& target, const std::string& item)
{
    std::string out;
    EXPECT_EQ(getStruct(target, item, out), KLPXI_OK) << target << " " << item;
    return out;
}

std::string SimLibrary::getXml(const std::string& target, const std::string& item)
{
    std::string out;
    EXPECT_EQ(getXml(target, item, out), KLPXI_OK) << target << " " << item;
    return out;
}

int32_t SimLibrary::geti32(uint32_t board, uint32_t id, int32_t& value)
{
    return KeLoGetParam_i32(board, id, &value);
}

int32_t SimLibrary::geti64(uint32_t board, uint32_t id, int64_t& value)
{
    return KeLoGetParam_i64(board, id, &value);
}

int32_t SimLibrary::geti32(uint32_t board, uint32_t id)
{
    int32_t v = 0;
    EXPECT_EQ(KeLoGetParam_i32(board, id, &v), KLPXI_OK) << "board " << board << " id " << id;
    return v;
}

int64_t SimLibrary::geti64(uint32_t board, uint32_t id)
{
    int64_t v = 0;
    EXPECT_EQ(KeLoGetParam_i64(board, id, &v), KLPXI_OK) << "board " << board << " id " << id;
    return v;
}
