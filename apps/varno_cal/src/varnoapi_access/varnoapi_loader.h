#pragma once

#include "klpxi_api.h"

// The driver library's entry points live in one process-wide table, so only
// one driver library (local or network) is loaded at a time.

// X(name) for every entry point, in the order in which they are resolved.
// clang-format off
#define VARNO_API_REQUIRED_ENTRY_POINTS(X)                                   \
    X(KeLoDriverInit)                                                        \
    X(KeLoDriverDeInit)                                                      \
    X(KeLoGetParam_i32)                                                      \
    X(KeLoSetParam_i32)                                                      \
    X(KeLoGetParam_i64)                                                      \
    X(KeLoSetParam_i64)                                                      \
    X(KeLoSetParamStruct_str)                                                \
    X(KeLoGetParamStruct_str)                                                \
    X(KeLoGetParamStruct_strLEN)                                             \
    X(KeLoSetParamXML_str)                                                   \
    X(KeLoGetParamXML_str)                                                   \
    X(KeLoOpenCAN)                                                           \
    X(KeLoCloseCAN)                                                          \
    X(KeLoGetChannelPropCAN)                                                 \
    X(KeLoSetChannelPropCAN)                                                 \
    X(KeLoStartCAN)                                                          \
    X(KeLoStopCAN)                                                           \
    X(KeLoReadCAN)                                                           \
    X(KeLoReadCANRawFrame)                                                   \
    X(KeLoWriteCAN)                                                          \
    X(KeLoErrorCntCAN)                                                       \
    X(KeLoOpenDmaUart)                                                       \
    X(KeLoCloseDmaUart)                                                      \
    X(KeLoGetChannelPropDmaUart)                                             \
    X(KeLoSetChannelPropDmaUart)                                             \
    X(KeLoStartDmaUart)                                                      \
    X(KeLoStopDmaUart)                                                       \
    X(KeLoReadDmaUart)                                                       \
    X(KeLoReadDmaUartRawFrame)                                               \
    X(KeLoWriteDmaUart)                                                      \
    X(KeLoErrorConstantToString)

// Each of these, when missing, ends the load with the revision given.
#define VARNO_API_OPTIONAL_ENTRY_POINTS(X)                                   \
    X(KeLoGetParamXML_strLEN, 1)                                             \
    X(KeLoFreeFramesCAN, 2)                                                  \
    X(KeLoFreeDmaUartRawFrame, 3)                                            \
    X(KeLoGetParamStructEx_str, 4)

// Revision 6 when all of these are present, else 5.
#define VARNO_API_CAN_EX_ENTRY_POINTS(X)                                     \
    X(KeLoReadCANEx)                                                         \
    X(KeLoReadCANRawFrameEx)                                                 \
    X(KeLoWriteCANEx)                                                        \
    X(KeLoReadCANNg)
// clang-format on

namespace varno_api {

namespace local {
constexpr const char* KELO_VARNO_DLL_NAME = "libklpxi_api_x64.so";
}
namespace network {
constexpr const char* KELO_VARNO_DLL_NAME = "libklpxi_netapi_x64.so";
}

// Null while no library is open.
extern void* hLib;
// 0 = not loaded, 1 to 6 = loaded with that revision.
extern int LoadedRevision;

#define VARNO_API_DECLARE_ENTRY(name, ...) extern decltype(&::name) name;
VARNO_API_REQUIRED_ENTRY_POINTS(VARNO_API_DECLARE_ENTRY)
VARNO_API_OPTIONAL_ENTRY_POINTS(VARNO_API_DECLARE_ENTRY)
VARNO_API_CAN_EX_ENTRY_POINTS(VARNO_API_DECLARE_ENTRY)
#undef VARNO_API_DECLARE_ENTRY

} // namespace varno_api

// Loads the named library unless one is loaded already; returns the revision
// (0 when the load failed). Errors go to standard error, one line each.
int KeLoPxiLoadByName(const char* name);
int KeLoPxiLoad();
// De-initialises the driver, closes the library and clears the table.
void KeLoPxiUnload();

unsigned char KeloPxiLoadTestInterface(unsigned char* p);
void KeloPxiUnloadTestInterface();
