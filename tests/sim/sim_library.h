#pragma once

#include "klpxi_api.h"

#include <cstdint>
#include <string>
#include <vector>

// The 39 entry points in the order the program's loader resolves them.
// clang-format off
#define SIM_ENTRY_POINTS(X)                                                  \
    X(KeLoDriverInit) X(KeLoDriverDeInit) X(KeLoGetParam_i32)                \
    X(KeLoSetParam_i32) X(KeLoGetParam_i64) X(KeLoSetParam_i64)              \
    X(KeLoSetParamStruct_str) X(KeLoGetParamStruct_str)                      \
    X(KeLoGetParamStruct_strLEN) X(KeLoSetParamXML_str)                      \
    X(KeLoGetParamXML_str) X(KeLoOpenCAN) X(KeLoCloseCAN)                    \
    X(KeLoGetChannelPropCAN) X(KeLoSetChannelPropCAN) X(KeLoStartCAN)        \
    X(KeLoStopCAN) X(KeLoReadCAN) X(KeLoReadCANRawFrame) X(KeLoWriteCAN)     \
    X(KeLoErrorCntCAN) X(KeLoOpenDmaUart) X(KeLoCloseDmaUart)                \
    X(KeLoGetChannelPropDmaUart) X(KeLoSetChannelPropDmaUart)                \
    X(KeLoStartDmaUart) X(KeLoStopDmaUart) X(KeLoReadDmaUart)                \
    X(KeLoReadDmaUartRawFrame) X(KeLoWriteDmaUart)                           \
    X(KeLoErrorConstantToString) X(KeLoGetParamXML_strLEN)                   \
    X(KeLoFreeFramesCAN) X(KeLoFreeDmaUartRawFrame)                          \
    X(KeLoGetParamStructEx_str) X(KeLoReadCANEx) X(KeLoReadCANRawFrameEx)    \
    X(KeLoWriteCANEx) X(KeLoReadCANNg)
// clang-format on

// One dlopen of a simulator library with its entry points resolved by
// name, the way the program reaches the driver.
class SimLibrary {
public:
    explicit SimLibrary(const std::string& path);
    ~SimLibrary();
    SimLibrary(const SimLibrary&) = delete;
    SimLibrary& operator=(const SimLibrary&) = delete;

    bool loaded() const { return m_handle != nullptr; }
    // Names of the entry points dlsym did not find.
    const std::vector<std::string>& missing() const { return m_missing; }

#define SIM_DECLARE(name) decltype(&::name) name = nullptr;
    SIM_ENTRY_POINTS(SIM_DECLARE)
#undef SIM_DECLARE

    // Reads a string or XML parameter the way the program does: a buffer
    // that grows on "buffer too small" after a length query.
    int32_t getStruct(const std::string& target, const std::string& item, std::string& out);
    int32_t getXml(const std::string& target, const std::string& item, std::string& out);
    std::string getStruct(const std::string& target, const std::string& item);
    std::string getXml(const std::string& target, const std::string& item);

    int32_t geti32(uint32_t board, uint32_t id, int32_t& value);
    int32_t geti64(uint32_t board, uint32_t id, int64_t& value);
    int32_t geti32(uint32_t board, uint32_t id);
    int64_t geti64(uint32_t board, uint32_t id);

private:
    void* m_handle = nullptr;
    std::vector<std::string> m_missing;
};
