/* Starting a handler as DOS does for a mount entry, and talking to it. */
#ifndef HOST_CLIENT_H
#define HOST_CLIENT_H

#include <exec/exec.h>
#include <dos/dosextens.h>
#include <host/host.h>

/* What the host knows of a started handler. */
struct HostHandler {
    struct Process *hh_Process;   /* the handler's process */
    struct DeviceNode *hh_Node;   /* its mount entry, in the DOS list */
    BSTR hh_Startup;              /* the startup value given (0 for none) */
    SIPTR hh_Res1;                /* answer to the startup packet */
    SIPTR hh_Res2;
    struct MsgPort *hh_ReplyPort; /* dp_Port of the answered startup packet */
    SIPTR hh_Arg4;                /* dp_Arg4 of the answered startup packet */
};

/* Creates the DeviceNode named `deviceName` (type DLT_DEVICE) with the
   startup text as its dn_Startup BSTR (none when `startup` is NULL), adds it
   to the DOS list, starts `entry` as a new process, puts the startup packet
   (dp_Arg2 the startup value, dp_Arg3 the node) on its pr_MsgPort and waits
   for the answer. The record stays allocated for the test's lifetime. */
struct HostHandler *HostStartHandler(VOID (*entry)(VOID), CONST_STRPTR deviceName, CONST_STRPTR startup);

/* A BSTR of `s` in platform memory: length byte, characters, NUL. */
BSTR HostAllocBSTR(CONST_STRPTR s);
VOID HostFreeBSTR(BSTR bstr);

/* Records clients pass to a handler, allocated in platform memory. */
struct FileHandle *HostAllocFileHandle(VOID);
VOID HostFreeFileHandle(struct FileHandle *fh);
struct FileInfoBlock *HostAllocFIB(VOID);
VOID HostFreeFIB(struct FileInfoBlock *fib);
struct InfoData *HostAllocInfoData(VOID);
VOID HostFreeInfoData(struct InfoData *info);

/* Asynchronous packets: each is sent on its own, answered into the sending
   task's client port, and collected by HostWaitPacket, which marks every
   answer it takes off that port on the way (hp_AnswerOrder counts answers
   over the whole program). A packet answered twice, or a message that is no
   packet of ours, aborts the test. A task's client port is made by its first
   packet and kept for the task's life; packets come from AllocVec, so they
   count against the sending task until HostFreePacket. */
struct HostPacket {
    struct StandardPacket hp_Packet; /* dp_Res1, dp_Res2, dp_Port as answered */
    ULONG hp_AnswerOrder;            /* 1 for the first packet answered, ... */
    BOOL hp_Answered;
};
struct HostPacket *HostSendPacket(struct MsgPort *port, LONG type, SIPTR arg1, SIPTR arg2, SIPTR arg3, SIPTR arg4);
VOID HostWaitPacket(struct HostPacket *packet);
VOID HostFreePacket(struct HostPacket *packet);
/* Send, wait, free; returns res1 and stores res2. */
SIPTR HostDoPacket(struct MsgPort *port, LONG type, SIPTR arg1, SIPTR arg2, SIPTR arg3, SIPTR arg4, SIPTR *res2);

#endif
