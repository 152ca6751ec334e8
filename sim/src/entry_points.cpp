// The exported entry points. Each forwards to the one Driver object; the
// ones the system never calls answer KLPXI_ERR_NOT_SUPPORTED. A test
// variant leaves an entry point out by defining KLPXI_SIM_OMIT_<name>.
#include "driver.h"
#include "klpxi_api.h"

#include <string>

using klpxi_sim::Driver;

namespace {
// The text starts with a blank, as does the one KeLoGetParamStructEx_str builds, so it can
// directly follow a call's name: args(2, "port", 1) gives " board=2 port=1".
std::string args(uint32_t board, const char* key, uint32_t value)
{
    return " board=" + std::to_string(board) + " " + key + "=" + std::to_string(value);
}
} // namespace

extern "C" {

#ifndef KLPXI_SIM_OMIT_KeLoDriverInit
// The count pointer is handed on unchecked, as the pointers of the other forwarding calls are, so
// a null has to be dealt with in the Driver method and not here. Each definition has a guard of
// its own, so leaving one out does not touch the rest.
int32_t KeLoDriverInit(int32_t* count)
{
    return Driver::instance().init(count);
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoDriverDeInit
int32_t KeLoDriverDeInit(void)
{
    return Driver::instance().deInit();
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoGetParam_i32
// The four numeric calls, this one and the next three, are the only names a delay fault accepts;
// kNumericEntryPoints in faults.cpp lists them and has to follow a rename here.
int32_t KeLoGetParam_i32(uint32_t board, uint32_t id, int32_t* value)
{
    return Driver::instance().getParamI32(board, id, value);
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoSetParam_i32
int32_t KeLoSetParam_i32(uint32_t board, uint32_t id, int32_t value)
{
    return Driver::instance().setParamI32(board, id, value);
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoGetParam_i64
// The 64-bit calls have their own Driver methods instead of sharing the 32-bit ones, so a value is
// never narrowed on its way through this layer.
int32_t KeLoGetParam_i64(uint32_t board, uint32_t id, int64_t* value)
{
    return Driver::instance().getParamI64(board, id, value);
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoSetParam_i64
int32_t KeLoSetParam_i64(uint32_t board, uint32_t id, int64_t value)
{
    return Driver::instance().setParamI64(board, id, value);
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoSetParamStruct_str
int32_t KeLoSetParamStruct_str(const char* target, const char* item, const char* value)
{
    return Driver::instance().setStruct(target, item, value);
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoGetParamStruct_str
int32_t KeLoGetParamStruct_str(const char* target, const char* item, char* buffer, uint32_t size)
{
    return Driver::instance().getStruct(target, item, buffer, size);
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoGetParamStruct_strLEN
// The length is asked of the Driver separately, without a buffer, so a caller can learn it before
// it calls KeLoGetParamStruct_str with a size.
int32_t KeLoGetParamStruct_strLEN(const char* target, const char* item, uint32_t* length)
{
    return Driver::instance().getStructLen(target, item, length);
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoSetParamXML_str
int32_t KeLoSetParamXML_str(const char* target, const char* item, const char* value)
{
    return Driver::instance().setXml(target, item, value);
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoGetParamXML_str
int32_t KeLoGetParamXML_str(const char* target, const char* item, char* buffer, uint32_t size)
{
    return Driver::instance().getXml(target, item, buffer, size);
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoOpenCAN
// The pattern of the calls that are not supported: the name, the board as a number, and the
// arguments as text. KeLoOpenCAN(0, 1) passes "KeLoOpenCAN", 0 and " board=0 port=1". Keep the
// literal equal to the function's name and to its entry in kEntryPoints of faults.cpp, because
// fault rules compare entry names exactly, letter case included.
int32_t KeLoOpenCAN(uint32_t board, uint32_t port)
{
    return Driver::instance().notSupported("KeLoOpenCAN", board, args(board, "port", port));
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoCloseCAN
int32_t KeLoCloseCAN(uint32_t board, uint32_t port)
{
    return Driver::instance().notSupported("KeLoCloseCAN", board, args(board, "port", port));
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoGetChannelPropCAN
// The item, buffer and size never reach the Driver, so the buffer stays as the caller left it,
// without even a terminating zero written. The casts to void only keep the compiler from warning
// about unused parameters.
int32_t KeLoGetChannelPropCAN(uint32_t board, uint32_t port, const char* item, char* buffer,
                              uint32_t size)
{
    (void)item;
    (void)buffer;
    (void)size;
    return Driver::instance().notSupported("KeLoGetChannelPropCAN", board,
                                           args(board, "port", port));
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoSetChannelPropCAN
// The item and value are dropped without being read, so null pointers do no harm here, and the
// text passed on names only the board and port.
int32_t KeLoSetChannelPropCAN(uint32_t board, uint32_t port, const char* item, const char* value)
{
    (void)item;
    (void)value;
    return Driver::instance().notSupported("KeLoSetChannelPropCAN", board,
                                           args(board, "port", port));
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoStartCAN
int32_t KeLoStartCAN(uint32_t board, uint32_t port)
{
    return Driver::instance().notSupported("KeLoStartCAN", board, args(board, "port", port));
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoStopCAN
int32_t KeLoStopCAN(uint32_t board, uint32_t port)
{
    return Driver::instance().notSupported("KeLoStopCAN", board, args(board, "port", port));
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoReadCAN
// This call has no port parameter, so the text carries max instead. Nothing is stored in count, so
// a caller must look at the status before it uses that variable.
int32_t KeLoReadCAN(uint32_t board, BOARD_CAN_FRAME* frames, uint32_t max, int32_t* count)
{
    (void)frames;
    (void)count;
    return Driver::instance().notSupported("KeLoReadCAN", board, args(board, "max", max));
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoReadCANRawFrame
int32_t KeLoReadCANRawFrame(uint32_t board, BOARD_CAN_RAW_FRAME* frames, uint32_t max,
                            int32_t* count)
{
    (void)frames;
    (void)count;
    return Driver::instance().notSupported("KeLoReadCANRawFrame", board, args(board, "max", max));
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoWriteCAN
// The number of frames offered is not part of the text, and written is not set to 0; it keeps
// whatever the caller had in it.
int32_t KeLoWriteCAN(uint32_t board, uint32_t port, const BOARD_CAN_FRAME* frames, uint32_t count,
                     int32_t* written)
{
    (void)frames;
    (void)count;
    (void)written;
    return Driver::instance().notSupported("KeLoWriteCAN", board, args(board, "port", port));
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoErrorCntCAN
// Neither counter is written, so a caller that ignores the status reads its own old values and not
// zeros.
int32_t KeLoErrorCntCAN(uint32_t board, uint32_t port, uint32_t* rxErrors, uint32_t* txErrors)
{
    (void)rxErrors;
    (void)txErrors;
    return Driver::instance().notSupported("KeLoErrorCntCAN", board, args(board, "port", port));
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoOpenDmaUart
int32_t KeLoOpenDmaUart(uint32_t board, uint32_t port)
{
    return Driver::instance().notSupported("KeLoOpenDmaUart", board, args(board, "port", port));
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoCloseDmaUart
int32_t KeLoCloseDmaUart(uint32_t board, uint32_t port)
{
    return Driver::instance().notSupported("KeLoCloseDmaUart", board, args(board, "port", port));
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoGetChannelPropDmaUart
int32_t KeLoGetChannelPropDmaUart(uint32_t board, uint32_t port, const char* item, char* buffer,
                                  uint32_t size)
{
    (void)item;
    (void)buffer;
    (void)size;
    return Driver::instance().notSupported("KeLoGetChannelPropDmaUart", board,
                                           args(board, "port", port));
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoSetChannelPropDmaUart
int32_t KeLoSetChannelPropDmaUart(uint32_t board, uint32_t port, const char* item,
                                  const char* value)
{
    (void)item;
    (void)value;
    return Driver::instance().notSupported("KeLoSetChannelPropDmaUart", board,
                                           args(board, "port", port));
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoStartDmaUart
int32_t KeLoStartDmaUart(uint32_t board, uint32_t port)
{
    return Driver::instance().notSupported("KeLoStartDmaUart", board, args(board, "port", port));
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoStopDmaUart
int32_t KeLoStopDmaUart(uint32_t board, uint32_t port)
{
    return Driver::instance().notSupported("KeLoStopDmaUart", board, args(board, "port", port));
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoReadDmaUart
// Unlike KeLoReadCAN, this read is given a port, so the text shows the port and leaves max out.
int32_t KeLoReadDmaUart(uint32_t board, uint32_t port, uint8_t* data, uint32_t max, int32_t* count)
{
    (void)data;
    (void)max;
    (void)count;
    return Driver::instance().notSupported("KeLoReadDmaUart", board, args(board, "port", port));
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoReadDmaUartRawFrame
// The raw read takes no port, unlike KeLoReadDmaUart, so max stands in the text in its place.
int32_t KeLoReadDmaUartRawFrame(uint32_t board, BOARD_UART_RAW_FRAME* frames, uint32_t max,
                                int32_t* count)
{
    (void)frames;
    (void)count;
    return Driver::instance().notSupported("KeLoReadDmaUartRawFrame", board,
                                           args(board, "max", max));
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoWriteDmaUart
int32_t KeLoWriteDmaUart(uint32_t board, uint32_t port, const uint8_t* data, uint32_t length,
                         int32_t* written)
{
    (void)data;
    (void)length;
    (void)written;
    return Driver::instance().notSupported("KeLoWriteDmaUart", board, args(board, "port", port));
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoErrorConstantToString
// The one entry point that returns text and not a status. The pointer is the one Driver::errorText
// hands out; no copy is made here, so it stays valid only as long as the Driver keeps that text.
const char* KeLoErrorConstantToString(int32_t status)
{
    return Driver::instance().errorText(status);
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoGetParamXML_strLEN
int32_t KeLoGetParamXML_strLEN(const char* target, const char* item, uint32_t* length)
{
    return Driver::instance().getXmlLen(target, item, length);
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoFreeFramesCAN
// Only the status carries information: count is left unset, so it must not be taken for the amount
// of free room.
int32_t KeLoFreeFramesCAN(uint32_t board, uint32_t port, int32_t* count)
{
    (void)count;
    return Driver::instance().notSupported("KeLoFreeFramesCAN", board, args(board, "port", port));
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoFreeDmaUartRawFrame
int32_t KeLoFreeDmaUartRawFrame(uint32_t board, uint32_t port, int32_t* count)
{
    (void)count;
    return Driver::instance().notSupported("KeLoFreeDmaUartRawFrame", board,
                                           args(board, "port", port));
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoGetParamStructEx_str
// The board is std::nullopt because this call names its object by a target string and has no board
// number. Neither the buffer nor the length is written.
int32_t KeLoGetParamStructEx_str(const char* target, const char* item, char* buffer, uint32_t size,
                                 uint32_t* length)
{
    (void)buffer;
    (void)length;
    // Journal::quote turns a null pointer into (null), where building a std::string from it would
    // be undefined, and it escapes quotes and line breaks so the text stays on one line. A target
    // of "a", a null item and a size of 16 give: target="a" item=(null) size=16, after a leading
    // blank.
    return Driver::instance().notSupported("KeLoGetParamStructEx_str", std::nullopt,
                                           " target=" + klpxi_sim::Journal::quote(target) +
                                               " item=" + klpxi_sim::Journal::quote(item) +
                                               " size=" + std::to_string(size));
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoReadCANEx
int32_t KeLoReadCANEx(uint32_t board, BOARD_CAN_FD_FRAME* frames, uint32_t max, int32_t* count)
{
    (void)frames;
    (void)count;
    return Driver::instance().notSupported("KeLoReadCANEx", board, args(board, "max", max));
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoReadCANRawFrameEx
int32_t KeLoReadCANRawFrameEx(uint32_t board, BOARD_CAN_FD_RAW_FRAME* frames, uint32_t max,
                              int32_t* count)
{
    (void)frames;
    (void)count;
    return Driver::instance().notSupported("KeLoReadCANRawFrameEx", board, args(board, "max", max));
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoWriteCANEx
int32_t KeLoWriteCANEx(uint32_t board, uint32_t port, const BOARD_CAN_FD_FRAME* frames,
                       uint32_t count, int32_t* written)
{
    (void)frames;
    (void)count;
    (void)written;
    return Driver::instance().notSupported("KeLoWriteCANEx", board, args(board, "port", port));
}
#endif

#ifndef KLPXI_SIM_OMIT_KeLoReadCANNg
// Of the calls that move CAN or UART data, this is the only one with a Driver method of its own.
// Its frames, max and count are therefore really passed on, and no argument text is built here.
int32_t KeLoReadCANNg(uint32_t board, BOARD_CAN_FD_FRAME_NG* frames, uint32_t max, int32_t* count)
{
    return Driver::instance().readCanNg(board, frames, max, count);
}
#endif

} // extern "C"
