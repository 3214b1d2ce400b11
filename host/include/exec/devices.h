/*
 * Base records for exec devices: a device is a library, and a unit begins with its own message
 * port.
 */
#ifndef EXEC_DEVICES_H
#define EXEC_DEVICES_H

#include <exec/libraries.h>
#include <exec/ports.h>

#if EXEC_PACK2
#pragma pack(push, 2)
#endif

struct Device {
    struct Library dd_Library;
};

struct Unit {
    struct MsgPort unit_MsgPort;
    UBYTE unit_flags;
    UBYTE unit_pad;
    UWORD unit_OpenCnt;
};

#if EXEC_PACK2
#pragma pack(pop)
#endif

#endif
