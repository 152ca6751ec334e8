/*
 * C interface of the board driver library (libklpxi_api_x64.so for a local
 * PXI chassis, libklpxi_netapi_x64.so for network chassis).
 *
 * Every entry point returns a signed 32-bit status: 0 success, above 0 an
 * error (out-arguments untouched), below 0 a warning (the answer is valid).
 */
#ifndef KLPXI_API_H
#define KLPXI_API_H

#include <stdint.h>

#if defined(KLPXI_API_BUILD)
#define KLPXI_API __attribute__((visibility("default")))
#else
#define KLPXI_API
#endif

#define KLPXI_OK 0
#define KLPXI_WARN_VALUE_ADJUSTED (-1001)
#define KLPXI_ERR_NOT_INITIALISED 1001
#define KLPXI_ERR_INVALID_BOARD 1002
#define KLPXI_ERR_UNKNOWN_ID 1003
#define KLPXI_ERR_READ_ONLY 1004
#define KLPXI_ERR_INVALID_VALUE 1005
#define KLPXI_ERR_UNKNOWN_TARGET 1006
#define KLPXI_ERR_UNKNOWN_ITEM 1007
#define KLPXI_ERR_NULL_POINTER 1008
#define KLPXI_ERR_NOT_SUPPORTED 1009
#define KLPXI_ERR_BOARD_NOT_OPEN 1010
#define KLPXI_ERR_ACQ_RUNNING 1011
#define KLPXI_ERR_RELEASE_TOO_MANY 1012
#define KLPXI_ERR_CONFIG 1013
#define KLPXI_ERR_INIT_FAILED 1014
#define KLPXI_ERR_XML 1015
/* An I2C device did not answer its address or refused a byte. */
#define KLPXI_ERR_I2C_NO_ACK 1017
/* An I2C phase that does not fit the transaction in progress. */
#define KLPXI_ERR_I2C_SEQUENCE 1018
/* The value does not fit the 32-bit call (buffer addresses). */
#define KLPXI_ERR_NEEDS_64BIT 1016
/* Returned by the scans-available read (id 37); the acquisition must be
 * stopped and started again. */
#define KLPXI_ERR_BUFFER_OVERFLOW 1794
/* The answer does not fit: query its length with the *_strLEN call, give a
 * buffer of at least length + 1 bytes and call again. */
#define KLPXI_ERR_BUFFER_TOO_SMALL 230001

/* Command ids of the numeric parameter calls, by board. */
#define KLPXI_CMD_OPEN_BOARD 0x1
#define KLPXI_CMD_CLOSE_BOARD 0x2
#define KLPXI_CMD_RESET_BOARD 0x3
/* The all-boards twins of the three above, in the same order; they take
 * no board. */
#define KLPXI_CMD_OPEN_BOARD_ALL 0x450
#define KLPXI_CMD_CLOSE_BOARD_ALL 0x451
#define KLPXI_CMD_RESET_BOARD_ALL 0x452
#define KLPXI_CMD_BOARD_REINIT 0x420
#define KLPXI_CMD_UPDATE_PARAM_ALL 0x10
#define KLPXI_CMD_UPDATE_PARAM_ACQ_ALL 0x11
#define KLPXI_CMD_UPDATE_PARAM_CHN_ALL 0x12
#define KLPXI_CMD_UPDATE_PARAM_ACQ 0x13
#define KLPXI_CMD_UPDATE_PARAM_MUX 0x14
#define KLPXI_CMD_UPDATE_PARAM_INTSIG0 0x15
#define KLPXI_CMD_UPDATE_PARAM_INTSIG1 0x16
#define KLPXI_CMD_UPDATE_PARAM_AI 0x17
#define KLPXI_CMD_UPDATE_PARAM_CNT 0x18
#define KLPXI_CMD_UPDATE_PARAM_DI 0x19
#define KLPXI_CMD_UPDATE_PARAM_BOARD_CNT 0x1A
#define KLPXI_CMD_UPDATE_PARAM_CAN 0x1B
#define KLPXI_CMD_UPDATE_PARAM_INTCAL 0x205
#define KLPXI_CMD_UPDATE_PARAM_AREF 0x33
#define KLPXI_CMD_START_ACQUISITION 0x4
#define KLPXI_CMD_STOP_ACQUISITION 0x5
#define KLPXI_CMD_ACT_SAMPLE_COUNT 0xA
#define KLPXI_CMD_BUFFER_BLOCK_SIZE 0x102
#define KLPXI_CMD_BUFFER_BLOCK_COUNT 0x107
#define KLPXI_CMD_BUFFER_START_POINTER 0x20
#define KLPXI_CMD_BUFFER_END_POINTER 0x21
#define KLPXI_CMD_BUFFER_CLEAR_ERROR 0x22
#define KLPXI_CMD_INT_REF_VAL 0x201
#define KLPXI_CMD_REF_MODE 0x202
#define KLPXI_CMD_CONPANEL_SETID 0x410
#define KLPXI_CMD_BASEBOARD_SETID 0x413
#define KLPXI_CMD_BOARD_BASEEEPROM_WRITE 0x401
#define KLPXI_CMD_BOARD_CONEEPROM_WRITE 0x402
#define KLPXI_CMD_CONPANEL_SETDATA 0x411
#define KLPXI_CMD_BASEBOARD_SETDATA 0x412
#define KLPXI_CMD_BOARD_BASEEEPROM_ERASE 0x414
#define KLPXI_CMD_BOARD_CONEEPROM_ERASE 0x415
#define KLPXI_CMD_BOARD_RESET_SELFCAL 0x305
#define KLPXI_CMD_GET_UART_STATUS 0x30
#define KLPXI_CMD_UPDATE_CMR 0x430
#define KLPXI_CMD_UPDATE_CTRIMM 0x431
#define KLPXI_CMD_UPDATE_AI_CALDATA 0x432
#define KLPXI_CMD_UPDATE_CALPWM 0x433
#define KLPXI_CMD_IDLED_BOARD_ON 0x70
#define KLPXI_CMD_IDLED_BOARD_OFF 0x71
#define KLPXI_CMD_BOARD_BASEEEPROM_DESTROY 0x499
#define KLPXI_CMD_BOARD_BASEEEPROM_SELFCAL_WRITE 0x403
#define KLPXI_CMD_BOARD_AITEDSEX_READ 0x406
#define KLPXI_CMD_BOARD_AITEDSEX_READ_CHAIN 0x40A
#define KLPXI_CMD_BOARD_AITEDSEX_WRITE 0x407
#define KLPXI_CMD_BOARD_AITEDSEX_SYNCHRONIZE 0x408
#define KLPXI_CMD_DISCRET_STATE_CLEAR 0x51
#define KLPXI_CMD_DISCRET_STATE_SET 0x50
#define KLPXI_CMD_ACQ_STATE 0x32
#define KLPXI_CMD_CAN_OPEN 0x460
#define KLPXI_CMD_CAN_CLOSE 0x461
#define KLPXI_CMD_CAN_START 0x462
#define KLPXI_CMD_CAN_STOP 0x463
#define KLPXI_CMD_UART_OPEN 0x470
#define KLPXI_CMD_UART_CLOSE 0x471
#define KLPXI_CMD_UART_START 0x472
#define KLPXI_CMD_UART_STOP 0x473
#define KLPXI_CMD_BOARD_PERIPHERAL_EEPROM_WRITE 0x350

/* Numeric parameter ids with a fixed meaning. */
#define KLPXI_ID_SCANS_AVAILABLE 37   /* get 32-bit */
#define KLPXI_ID_NEXT_SCAN_ADDRESS 38 /* get 64-bit */
#define KLPXI_ID_RELEASE_SCANS 39     /* set 32-bit */
#define KLPXI_ID_BUFFER_BYTES 40      /* get 32-bit */
#define KLPXI_ID_SCAN_BYTES 42        /* get 32-bit */
#define KLPXI_ID_UPDATE_BUFFER 66     /* set 32-bit */

/* A register id is (byte offset << 16) | BAR id. */
#define KLPXI_REG_BAR0 0x501
#define KLPXI_REG_BAR1 0x502
#define KLPXI_REG_BAR2 0x503
#define KLPXI_REG_FIRMWARE_VERSION 0x40502

/* Byte 0 (frameType) of a CAN frame record. */
#define KLPXI_CAN_FRAME_CLASSIC 0
#define KLPXI_CAN_FRAME_FD 1
/* Bits of the flags field of a CAN frame record. */
#define KLPXI_CAN_FLAG_EXTENDED_ID 0x1

#ifdef __cplusplus
extern "C" {
#endif

/* One received CAN or CAN FD frame, 104 bytes. */
typedef struct tagBOARD_CAN_FD_FRAME_NG {
    uint8_t frameType;   /* byte 0: KLPXI_CAN_FRAME_CLASSIC or _FD */
    uint8_t port;        /* byte 1: channel number within its kind */
    uint16_t flags;      /* byte 2: KLPXI_CAN_FLAG_* */
    uint32_t messageId;  /* byte 4 */
    uint32_t dataLength; /* byte 8: bytes used in data, at most 64 */
    uint32_t reserved0;  /* byte 12 */
    uint64_t timeStamp;  /* byte 16: ns since the acquisition start */
    uint64_t reserved1;  /* byte 24 */
    uint32_t reserved2;  /* byte 32 */
    uint8_t data[64];    /* byte 36 */
    uint32_t reserved3;  /* byte 100 */
} BOARD_CAN_FD_FRAME_NG;

typedef struct tagBOARD_CAN_FD_FRAME {
    uint32_t messageId;
    uint8_t port;
    uint8_t frameType;
    uint16_t flags;
    uint32_t dataLength;
    uint32_t reserved;
    uint64_t timeStamp;
    uint8_t data[64];
} BOARD_CAN_FD_FRAME;

typedef struct tagBOARD_CAN_FD_RAW_FRAME {
    uint8_t port;
    uint8_t reserved[3];
    uint32_t length;
    uint64_t timeStamp;
    uint8_t raw[80];
} BOARD_CAN_FD_RAW_FRAME;

typedef struct tagBOARD_CAN_FRAME {
    uint32_t messageId;
    uint8_t port;
    uint8_t flags;
    uint8_t dataLength;
    uint8_t reserved;
    uint64_t timeStamp;
    uint8_t data[8];
} BOARD_CAN_FRAME;

typedef struct tagBOARD_CAN_RAW_FRAME {
    uint8_t port;
    uint8_t reserved[3];
    uint32_t length;
    uint64_t timeStamp;
    uint8_t raw[16];
} BOARD_CAN_RAW_FRAME;

typedef struct tagBOARD_UART_RAW_FRAME {
    uint8_t port;
    uint8_t reserved[3];
    uint32_t length;
    uint64_t timeStamp;
    uint8_t data[256];
} BOARD_UART_RAW_FRAME;

#ifdef __cplusplus
static_assert(sizeof(BOARD_CAN_FD_FRAME_NG) == 104, "frame record is 104 bytes");
#else
_Static_assert(sizeof(BOARD_CAN_FD_FRAME_NG) == 104, "frame record is 104 bytes");
#endif

/* clang-format off */
/* Driver life cycle. *count receives the number of boards; its absolute
 * value counts. */
KLPXI_API int32_t KeLoDriverInit(int32_t* count);
KLPXI_API int32_t KeLoDriverDeInit(void);

/* Numeric parameters by board index and command id. */
KLPXI_API int32_t KeLoGetParam_i32(uint32_t board, uint32_t id, int32_t* value);
KLPXI_API int32_t KeLoSetParam_i32(uint32_t board, uint32_t id, int32_t value);
KLPXI_API int32_t KeLoGetParam_i64(uint32_t board, uint32_t id, int64_t* value);
KLPXI_API int32_t KeLoSetParam_i64(uint32_t board, uint32_t id, int64_t value);

/* String and XML parameters by target and item. The buffer of the get calls
 * holds an input text on entry and the NUL-terminated answer on return; the
 * *_strLEN calls give the answer's length without the NUL. */
KLPXI_API int32_t KeLoSetParamStruct_str(const char* target, const char* item,
                                         const char* value);
KLPXI_API int32_t KeLoGetParamStruct_str(const char* target, const char* item,
                                         char* buffer, uint32_t size);
KLPXI_API int32_t KeLoGetParamStruct_strLEN(const char* target, const char* item,
                                            uint32_t* length);
KLPXI_API int32_t KeLoSetParamXML_str(const char* target, const char* item,
                                      const char* value);
KLPXI_API int32_t KeLoGetParamXML_str(const char* target, const char* item,
                                      char* buffer, uint32_t size);

/* CAN ports. */
KLPXI_API int32_t KeLoOpenCAN(uint32_t board, uint32_t port);
KLPXI_API int32_t KeLoCloseCAN(uint32_t board, uint32_t port);
KLPXI_API int32_t KeLoGetChannelPropCAN(uint32_t board, uint32_t port,
                                        const char* item, char* buffer,
                                        uint32_t size);
KLPXI_API int32_t KeLoSetChannelPropCAN(uint32_t board, uint32_t port,
                                        const char* item, const char* value);
KLPXI_API int32_t KeLoStartCAN(uint32_t board, uint32_t port);
KLPXI_API int32_t KeLoStopCAN(uint32_t board, uint32_t port);
KLPXI_API int32_t KeLoReadCAN(uint32_t board, BOARD_CAN_FRAME* frames,
                              uint32_t max, int32_t* count);
KLPXI_API int32_t KeLoReadCANRawFrame(uint32_t board, BOARD_CAN_RAW_FRAME* frames,
                                      uint32_t max, int32_t* count);
KLPXI_API int32_t KeLoWriteCAN(uint32_t board, uint32_t port,
                               const BOARD_CAN_FRAME* frames, uint32_t count,
                               int32_t* written);
KLPXI_API int32_t KeLoErrorCntCAN(uint32_t board, uint32_t port,
                                  uint32_t* rxErrors, uint32_t* txErrors);

/* DMA UART ports. */
KLPXI_API int32_t KeLoOpenDmaUart(uint32_t board, uint32_t port);
KLPXI_API int32_t KeLoCloseDmaUart(uint32_t board, uint32_t port);
KLPXI_API int32_t KeLoGetChannelPropDmaUart(uint32_t board, uint32_t port,
                                            const char* item, char* buffer,
                                            uint32_t size);
KLPXI_API int32_t KeLoSetChannelPropDmaUart(uint32_t board, uint32_t port,
                                            const char* item, const char* value);
KLPXI_API int32_t KeLoStartDmaUart(uint32_t board, uint32_t port);
KLPXI_API int32_t KeLoStopDmaUart(uint32_t board, uint32_t port);
KLPXI_API int32_t KeLoReadDmaUart(uint32_t board, uint32_t port, uint8_t* data,
                                  uint32_t max, int32_t* count);
KLPXI_API int32_t KeLoReadDmaUartRawFrame(uint32_t board,
                                          BOARD_UART_RAW_FRAME* frames,
                                          uint32_t max, int32_t* count);
KLPXI_API int32_t KeLoWriteDmaUart(uint32_t board, uint32_t port,
                                   const uint8_t* data, uint32_t length,
                                   int32_t* written);

/* Text of a status; the text stays valid while the library is loaded. */
KLPXI_API const char* KeLoErrorConstantToString(int32_t status);

KLPXI_API int32_t KeLoGetParamXML_strLEN(const char* target, const char* item,
                                         uint32_t* length);
KLPXI_API int32_t KeLoFreeFramesCAN(uint32_t board, uint32_t port, int32_t* count);
KLPXI_API int32_t KeLoFreeDmaUartRawFrame(uint32_t board, uint32_t port,
                                          int32_t* count);
KLPXI_API int32_t KeLoGetParamStructEx_str(const char* target, const char* item,
                                           char* buffer, uint32_t size,
                                           uint32_t* length);
KLPXI_API int32_t KeLoReadCANEx(uint32_t board, BOARD_CAN_FD_FRAME* frames,
                                uint32_t max, int32_t* count);
KLPXI_API int32_t KeLoReadCANRawFrameEx(uint32_t board,
                                        BOARD_CAN_FD_RAW_FRAME* frames,
                                        uint32_t max, int32_t* count);
KLPXI_API int32_t KeLoWriteCANEx(uint32_t board, uint32_t port,
                                 const BOARD_CAN_FD_FRAME* frames, uint32_t count,
                                 int32_t* written);
KLPXI_API int32_t KeLoReadCANNg(uint32_t board, BOARD_CAN_FD_FRAME_NG* frames,
                                uint32_t max, int32_t* count);
/* clang-format on */

#ifdef __cplusplus
}
#endif

#endif
