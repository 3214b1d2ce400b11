/*
 * Declares the records that clients and handlers exchange: processes, file handles, packets, locks
 * and the device list. A client sends a DosPacket to a handler's port, and the handler answers in
 * the packet's result fields. The device list leads to that port through a node's task field.
 * Layout matters here, because some records are viewed through more than one type and EXEC_PACK2
 * changes their alignment.
 */
#ifndef DOS_DOSEXTENS_H
#define DOS_DOSEXTENS_H

#include <exec/tasks.h>
#include <exec/ports.h>
#include <exec/libraries.h>
#include <dos/dos.h>

#if EXEC_PACK2
#pragma pack(push, 2)
#endif

struct Process {
    /* First member, so the address of a process is also the address of its task. */
    struct Task pr_Task;
    struct MsgPort pr_MsgPort; /* the process's own port; its signal is SIGB_DOS */
    WORD pr_Pad;
    BPTR pr_SegList;
    LONG pr_StackSize;
    APTR pr_GlobVec;
    LONG pr_TaskNum;
    BPTR pr_StackBase;
    SIPTR pr_Result2; /* IoErr() */
    BPTR pr_CurrentDir;
    BPTR pr_CIS;
    BPTR pr_COS;
    APTR pr_ConsoleTask;
    APTR pr_FileSystemTask;
    BPTR pr_CLI;
    APTR pr_ReturnAddr;
    APTR pr_PktWait;
    APTR pr_WindowPtr; /* (APTR)-1: no requesters for this process */
};

/* Every field that carries an address is pointer-sized: fh_Arg1 holds the
   handler's own record for the open file. */
struct FileHandle {
    struct Message *fh_Link;
    struct MsgPort *fh_Port; /* non-zero for an interactive stream */
    struct MsgPort *fh_Type; /* the handler's port */
    BPTR fh_Buf;
    LONG fh_Pos;
    LONG fh_End;
    SIPTR fh_Func1;
    SIPTR fh_Func2;
    SIPTR fh_Func3;
    /* Filled in when the file is opened; the client passes it back as the first argument of read,
       write and close packets. */
    SIPTR fh_Arg1;
    SIPTR fh_Arg2;
};

/* dp_Type selects the action and decides what the arguments mean. Arguments and results are
   pointer-sized because they may carry addresses as well as numbers. */
struct DosPacket {
    /* Leads back to the message that carries this packet, as the packet is not itself a message. */
    struct Message *dp_Link;
    struct MsgPort *dp_Port;
    LONG dp_Type;
    /* Main result. What counts as failure depends on the action: a lock request fails with 0, a
       read with a negative count. */
    SIPTR dp_Res1;
    /* Second result, which holds the error code when the main one reports failure. */
    SIPTR dp_Res2;
    SIPTR dp_Arg1;
    SIPTR dp_Arg2;
    SIPTR dp_Arg3;
    SIPTR dp_Arg4;
    SIPTR dp_Arg5;
    SIPTR dp_Arg6;
    SIPTR dp_Arg7;
};
#define dp_Action dp_Type

/* Keeps message and packet in one block. Being neighbours does not connect them: the sender still
   has to link each to the other. */
struct StandardPacket {
    struct Message sp_Msg;
    struct DosPacket sp_Pkt;
};

/* fl_Link is the handler's own chain of plain addresses. */
struct FileLock {
    BPTR fl_Link;
    LONG fl_Key;
    LONG fl_Access;
    struct MsgPort *fl_Task;
    BPTR fl_Volume;
};

struct DosList {
    BPTR dol_Next;
    LONG dol_Type;
    struct MsgPort *dol_Task;
    BPTR dol_Lock;
    /* dol_Type decides which member is valid: dol_handler for DLT_DEVICE, dol_volume for
       DLT_VOLUME, dol_assign for the assign types. */
    union {
        struct {
            BSTR dol_Handler;
            LONG dol_StackSize;
            LONG dol_Priority;
            BPTR dol_Startup;
            BPTR dol_SegList;
            BPTR dol_GlobVec;
        } dol_handler;
        struct {
            struct DateStamp dol_VolumeDate;
            BPTR dol_LockList;
            LONG dol_DiskType;
        } dol_volume;
        struct {
            STRPTR dol_AssignName;
            struct AssignList *dol_List;
        } dol_assign;
    } dol_misc;
    /* Sits behind the union, so its offset depends on the largest member. That is dol_handler,
       which puts this field where DeviceNode has dn_Name. */
    BSTR dol_Name;
};

/* The same node seen as a mount entry for a handler. */
struct DeviceNode {
    /* Fields must keep the order and sizes of DosList with its dol_handler member, or the two
       views of a node stop matching. */
    BPTR dn_Next;
    ULONG dn_Type;
    /* The handler's port once it is running; the benchmarks take it from here after startup and
       send their packets to it. */
    struct MsgPort *dn_Task;
    BPTR dn_Lock;
    BSTR dn_Handler;
    ULONG dn_StackSize;
    LONG dn_Priority;
    BPTR dn_Startup;
    BPTR dn_SegList;
    BPTR dn_GlobalVec;
    BSTR dn_Name;
};

struct DosLibrary {
    struct Library dl_lib;
};

#if EXEC_PACK2
#pragma pack(pop)
#endif

/* Defined after the structures on purpose: placed earlier, these macros would rewrite the member
   declarations themselves. A macro is not expanded again inside its own replacement, so the
   repeated name at the end is harmless. */
#define dol_VolumeDate dol_misc.dol_volume.dol_VolumeDate
#define dol_LockList dol_misc.dol_volume.dol_LockList
#define dol_DiskType dol_misc.dol_volume.dol_DiskType
#define dol_Handler dol_misc.dol_handler.dol_Handler
#define dol_StackSize dol_misc.dol_handler.dol_StackSize
#define dol_Priority dol_misc.dol_handler.dol_Priority
#define dol_Startup dol_misc.dol_handler.dol_Startup
#define dol_SegList dol_misc.dol_handler.dol_SegList
#define dol_GlobVec dol_misc.dol_handler.dol_GlobVec

#define DLT_DEVICE 0
#define DLT_DIRECTORY 1
#define DLT_VOLUME 2
#define DLT_LATE 3
#define DLT_NONBINDING 4

#define LDB_READ 0
#define LDB_WRITE 1
#define LDB_DEVICES 2
#define LDB_VOLUMES 3
#define LDB_ASSIGNS 4
/* The LDB names are bit numbers and the LDF names are the masks made from them, for example
   LDB_VOLUMES 3 gives 8. */
#define LDF_READ (1UL << LDB_READ)
#define LDF_WRITE (1UL << LDB_WRITE)
#define LDF_DEVICES (1UL << LDB_DEVICES)
#define LDF_VOLUMES (1UL << LDB_VOLUMES)
#define LDF_ASSIGNS (1UL << LDB_ASSIGNS)
/* 4 | 8 | 16 = 28. It selects every kind of entry but neither read nor write access, which the
   caller has to add. */
#define LDF_ALL (LDF_DEVICES | LDF_VOLUMES | LDF_ASSIGNS)

#define ACTION_NIL 0
/* Same value as ACTION_NIL, so one switch cannot have a case for both. */
#define ACTION_STARTUP 0
#define ACTION_GET_BLOCK 2
#define ACTION_SET_MAP 4
#define ACTION_DIE 5
#define ACTION_EVENT 6
#define ACTION_CURRENT_VOLUME 7
#define ACTION_LOCATE_OBJECT 8
#define ACTION_RENAME_DISK 9
#define ACTION_FREE_LOCK 15
#define ACTION_DELETE_OBJECT 16
#define ACTION_RENAME_OBJECT 17
#define ACTION_MORE_CACHE 18
#define ACTION_COPY_DIR 19
#define ACTION_WAIT_CHAR 20
#define ACTION_SET_PROTECT 21
#define ACTION_CREATE_DIR 22
#define ACTION_EXAMINE_OBJECT 23
#define ACTION_EXAMINE_NEXT 24
#define ACTION_DISK_INFO 25
#define ACTION_INFO 26
#define ACTION_FLUSH 27
#define ACTION_SET_COMMENT 28
#define ACTION_PARENT 29
#define ACTION_TIMER 30
#define ACTION_INHIBIT 31
#define ACTION_DISK_TYPE 32
#define ACTION_DISK_CHANGE 33
#define ACTION_SET_DATE 34
#define ACTION_SAME_LOCK 40
#define ACTION_READ 82
#define ACTION_WRITE 87
/* The three FIND actions open a file and take the handle as a BPTR in the first argument and the
   name in the third. */
#define ACTION_FINDUPDATE 1004
#define ACTION_FINDINPUT 1005
#define ACTION_FINDOUTPUT 1006
/* Closes what a FIND action opened; its first argument is fh_Arg1, not the handle. */
#define ACTION_END 1007
#define ACTION_SEEK 1008
#define ACTION_FORMAT 1020
#define ACTION_MAKE_LINK 1021
#define ACTION_SET_FILE_SIZE 1022
#define ACTION_WRITE_PROTECT 1023
#define ACTION_READ_LINK 1024
#define ACTION_FH_FROM_LOCK 1026
#define ACTION_IS_FILESYSTEM 1027
#define ACTION_CHANGE_MODE 1028
#define ACTION_COPY_DIR_FH 1030
#define ACTION_PARENT_FH 1031
#define ACTION_EXAMINE_ALL 1033
#define ACTION_EXAMINE_FH 1034

#endif
