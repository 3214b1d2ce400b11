/*
 * Holds the constants, pointer types and records that DOS clients and handlers exchange. Packets
 * carry BPTRs and BSTRs as plain integers, answer with DOSTRUE, DOSFALSE or a value, and give one
 * of the error codes at the end as their second result. Records are packed to two bytes when
 * EXEC_PACK2 is set.
 */
#ifndef DOS_DOS_H
#define DOS_DOS_H

#include <exec/types.h>

/* True is -1, not 1, so a C comparison result must not be passed on as a DOS result. */
#define DOSTRUE (-1L)
#define DOSFALSE (0L)

/* A BPTR is a longword address: the byte address divided by four. It is
   pointer-sized here so that 64-bit hosts can carry any address. */
typedef IPTR BPTR;
/* The same integer type as BPTR, so the compiler does not notice when one is passed for the other. */
typedef IPTR BSTR;

/* The shift drops the low two bits, so the address must be a multiple of four: 0x1003 becomes
   0x400 and comes back as 0x1000. Null stays zero both ways. */
#define MKBADDR(p) ((BPTR)((IPTR)(p) >> 2))
#define BADDR(b) ((APTR)((IPTR)(b) << 2))

/* AllocDosObject types */
#define DOS_FILEHANDLE 0
#define DOS_EXALLCONTROL 1
#define DOS_FIB 2
#define DOS_STDPKT 3
#define DOS_CLI 4
#define DOS_RDARGS 5

#define MODE_OLDFILE 1005
#define MODE_NEWFILE 1006
#define MODE_READWRITE 1004

#define OFFSET_BEGINNING (-1)
#define OFFSET_CURRENT 0
#define OFFSET_END 1

/* The ACCESS_ names are the same values, so either spelling may be used in a lock request. */
#define SHARED_LOCK (-2)
#define ACCESS_READ (-2)
#define EXCLUSIVE_LOCK (-1)
#define ACCESS_WRITE (-1)

/* The sign tells the kinds apart: directories are positive and files negative. A soft link is
   positive too, so it needs its own test before the sign is trusted. */
#define ST_ROOT 1
#define ST_USERDIR 2
#define ST_SOFTLINK 3
#define ST_LINKDIR 4
#define ST_FILE (-3)
#define ST_LINKFILE (-4)
#define ST_PIPEFILE (-5)

/* fib_Protection: a set bit takes the right away. */
#define FIBB_DELETE 0
#define FIBB_EXECUTE 1
#define FIBB_WRITE 2
#define FIBB_READ 3
#define FIBB_ARCHIVE 4
#define FIBB_PURE 5
#define FIBB_SCRIPT 6
/* Masks for the bit numbers above: FIBF_DELETE | FIBF_WRITE is 1 + 4 = 5, which forbids deleting
   and writing but leaves reading allowed. */
#define FIBF_DELETE (1L << FIBB_DELETE)
#define FIBF_EXECUTE (1L << FIBB_EXECUTE)
#define FIBF_WRITE (1L << FIBB_WRITE)
#define FIBF_READ (1L << FIBB_READ)
#define FIBF_ARCHIVE (1L << FIBB_ARCHIVE)
#define FIBF_PURE (1L << FIBB_PURE)
#define FIBF_SCRIPT (1L << FIBB_SCRIPT)

#if EXEC_PACK2
#pragma pack(push, 2)
#endif

/* Days count from 1 January 1978, minutes from midnight, and ticks, 50 to the second, within the
   minute: minute 90 with tick 150 is 01:30:03. */
struct DateStamp {
    LONG ds_Days;
    LONG ds_Minute;
    LONG ds_Tick;
};

struct FileInfoBlock {
    LONG fib_DiskKey;
    LONG fib_DirEntryType;
    char fib_FileName[108];
    LONG fib_Protection;
    LONG fib_EntryType;
    LONG fib_Size;
    LONG fib_NumBlocks;
    struct DateStamp fib_Date;
    char fib_Comment[80];
    UWORD fib_OwnerUID;
    UWORD fib_OwnerGID;
    char fib_Reserved[32];
};

struct InfoData {
    LONG id_NumSoftErrors;
    LONG id_UnitNumber;
    LONG id_DiskState;
    LONG id_NumBlocks;
    /* Free space is not stored: it is id_NumBlocks less this, times id_BytesPerBlock. */
    LONG id_NumBlocksUsed;
    LONG id_BytesPerBlock;
    LONG id_DiskType;
    BPTR id_VolumeNode;
    LONG id_InUse;
};

#if EXEC_PACK2
#pragma pack(pop)
#endif

#define ID_WRITE_PROTECTED 80
#define ID_VALIDATING 81
#define ID_VALIDATED 82

/* Values for id_DiskType: four characters packed into a long, first character highest, or -1 when
   there is no disk. */
#define ID_NO_DISK_PRESENT (-1)
#define ID_UNREADABLE_DISK 0x42414400L /* 'BAD\0' */
#define ID_DOS_DISK 0x444F5300L        /* 'DOS\0' */
#define ID_NOT_REALLY_DOS 0x4E444F53L  /* 'NDOS' */
#define ID_KICKSTART_DISK 0x4B49434BL  /* 'KICK' */

#define ERROR_NO_FREE_STORE 103
#define ERROR_TASK_TABLE_FULL 105
#define ERROR_BAD_TEMPLATE 114
#define ERROR_BAD_NUMBER 115
#define ERROR_REQUIRED_ARG_MISSING 116
#define ERROR_KEY_NEEDS_ARG 117
#define ERROR_TOO_MANY_ARGS 118
#define ERROR_UNMATCHED_QUOTES 119
#define ERROR_LINE_TOO_LONG 120
#define ERROR_FILE_NOT_OBJECT 121
#define ERROR_NO_DEFAULT_DIR 201
#define ERROR_OBJECT_IN_USE 202
#define ERROR_OBJECT_EXISTS 203
#define ERROR_DIR_NOT_FOUND 204
#define ERROR_OBJECT_NOT_FOUND 205
#define ERROR_BAD_STREAM_NAME 206
#define ERROR_OBJECT_TOO_LARGE 207
#define ERROR_ACTION_NOT_KNOWN 209
#define ERROR_INVALID_COMPONENT_NAME 210
#define ERROR_INVALID_LOCK 211
#define ERROR_OBJECT_WRONG_TYPE 212
#define ERROR_DISK_NOT_VALIDATED 213
#define ERROR_DISK_WRITE_PROTECTED 214
#define ERROR_RENAME_ACROSS_DEVICES 215
#define ERROR_DIRECTORY_NOT_EMPTY 216
#define ERROR_TOO_MANY_LEVELS 217
#define ERROR_DEVICE_NOT_MOUNTED 218
#define ERROR_SEEK_ERROR 219
#define ERROR_COMMENT_TOO_BIG 220
#define ERROR_DISK_FULL 221
#define ERROR_DELETE_PROTECTED 222
#define ERROR_WRITE_PROTECTED 223
#define ERROR_READ_PROTECTED 224
#define ERROR_NOT_A_DOS_DISK 225
#define ERROR_NO_DISK 226
/* Also the normal end of a directory scan, so a caller listing entries treats it as completion. */
#define ERROR_NO_MORE_ENTRIES 232
#define ERROR_IS_SOFT_LINK 233
#define ERROR_OBJECT_LINKED 234
#define ERROR_BAD_HUNK 235
#define ERROR_NOT_IMPLEMENTED 236
#define ERROR_RECORD_NOT_LOCKED 240
#define ERROR_LOCK_COLLISION 241
#define ERROR_LOCK_TIMEOUT 242
#define ERROR_UNLOCK_ERROR 243
#define ABORT_DISK_ERROR 296
#define ABORT_BUSY 288
#define ERROR_BREAK 304

#endif
