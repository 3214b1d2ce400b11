/*
 * Declares the commands, request layouts and error codes of a trackdisk-style device. Device
 * commands count up from CMD_NONSTD, and the ETD_ forms add one flag bit to a plain command.
 * Structures are packed to two bytes when EXEC_PACK2 is set.
 */
#ifndef DEVICES_TRACKDISK_H
#define DEVICES_TRACKDISK_H

#include <exec/io.h>

#define TDF_EXTCOM (1U << 15)

#define TD_MOTOR (CMD_NONSTD + 0)
#define TD_SEEK (CMD_NONSTD + 1)
#define TD_FORMAT (CMD_NONSTD + 2)
#define TD_REMOVE (CMD_NONSTD + 3)
#define TD_CHANGENUM (CMD_NONSTD + 4)
#define TD_CHANGESTATE (CMD_NONSTD + 5)
#define TD_PROTSTATUS (CMD_NONSTD + 6)
#define TD_RAWREAD (CMD_NONSTD + 7)
#define TD_RAWWRITE (CMD_NONSTD + 8)
#define TD_GETDRIVETYPE (CMD_NONSTD + 9)
#define TD_GETNUMTRACKS (CMD_NONSTD + 10)
#define TD_ADDCHANGEINT (CMD_NONSTD + 11)
#define TD_REMCHANGEINT (CMD_NONSTD + 12)
#define TD_GETGEOMETRY (CMD_NONSTD + 13)

/* Extended commands keep the plain number and set bit 15: with CMD_NONSTD at 9, TD_MOTOR is 9 and
   ETD_MOTOR is 0x8009. */
#define ETD_WRITE (CMD_WRITE | TDF_EXTCOM)
#define ETD_READ (CMD_READ | TDF_EXTCOM)
#define ETD_MOTOR (TD_MOTOR | TDF_EXTCOM)
#define ETD_SEEK (TD_SEEK | TDF_EXTCOM)
#define ETD_FORMAT (TD_FORMAT | TDF_EXTCOM)
#define ETD_UPDATE (CMD_UPDATE | TDF_EXTCOM)
#define ETD_CLEAR (CMD_CLEAR | TDF_EXTCOM)
#define ETD_RAWREAD (TD_RAWREAD | TDF_EXTCOM)
#define ETD_RAWWRITE (TD_RAWWRITE | TDF_EXTCOM)

#if EXEC_PACK2
#pragma pack(push, 2)
#endif

/* The standard request comes first, so a pointer to this structure also serves as a pointer to an
   IOStdReq. */
struct IOExtTD {
    struct IOStdReq iotd_Req;
    ULONG iotd_Count; /* the change count the command is meant for */
    ULONG iotd_SecLabel;
};

/* What TD_GETGEOMETRY fills in. */
struct DriveGeometry {
    ULONG dg_SectorSize;
    ULONG dg_TotalSectors;
    ULONG dg_Cylinders;
    ULONG dg_CylSectors;
    ULONG dg_Heads;
    ULONG dg_TrackSectors;
    ULONG dg_BufMemType;
    UBYTE dg_DeviceType;
    UBYTE dg_Flags;
    UWORD dg_Reserved;
};

/* The first is a value for dg_DeviceType, the second a bit to test in dg_Flags. */
#define DG_DIRECT_ACCESS 0
#define DGF_REMOVABLE 1

#if EXEC_PACK2
#pragma pack(pop)
#endif

/* The device reports these in io_Error, where zero means success. */
#define TDERR_NotSpecified 20
#define TDERR_NoSecHdr 21
#define TDERR_BadSecPreamble 22
#define TDERR_BadSecID 23
#define TDERR_BadHdrSum 24
#define TDERR_BadSecSum 25
#define TDERR_TooFewSecs 26
#define TDERR_BadSecHdr 27
#define TDERR_WriteProt 28
#define TDERR_DiskChanged 29
#define TDERR_SeekError 30
#define TDERR_NoMem 31
#define TDERR_BadUnitNum 32
#define TDERR_BadDriveType 33
#define TDERR_DriveInUse 34
#define TDERR_PostReset 35

#endif
