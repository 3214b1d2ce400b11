/*
 * Request records through which tasks command devices: the embedded message carries a request to
 * the device and back to its reply port, with the outcome in io_Error.
 */
#ifndef EXEC_IO_H
#define EXEC_IO_H

#include <exec/ports.h>

struct Device;
struct Unit;

#if EXEC_PACK2
#pragma pack(push, 2)
#endif

struct IORequest {
    struct Message io_Message;
    struct Device *io_Device;
    struct Unit *io_Unit;
    UWORD io_Command;
    UBYTE io_Flags;
    BYTE io_Error;
};

/* Begins with the same fields in the same order as IORequest, so a pointer to it can be cast for
   DoIO or SendIO. */
struct IOStdReq {
    struct Message io_Message;
    struct Device *io_Device;
    struct Unit *io_Unit;
    UWORD io_Command;
    UBYTE io_Flags;
    BYTE io_Error;
    ULONG io_Actual;
    ULONG io_Length;
    APTR io_Data;
    ULONG io_Offset;
};

#if EXEC_PACK2
#pragma pack(pop)
#endif

#define IOB_QUICK 0
#define IOF_QUICK (1U << 0)

#define CMD_INVALID 0
#define CMD_RESET 1
#define CMD_READ 2
#define CMD_WRITE 3
#define CMD_UPDATE 4
#define CMD_CLEAR 5
#define CMD_STOP 6
#define CMD_START 7
#define CMD_FLUSH 8
#define CMD_NONSTD 9

#endif
