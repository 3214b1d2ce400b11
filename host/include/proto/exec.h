/* exec.library: memory, lists, tasks and signals, ports, libraries, devices. */
#ifndef PROTO_EXEC_H
#define PROTO_EXEC_H

#include <exec/exec.h>

/* Memory. AllocMem and AllocVec of 0 bytes return NULL. */
APTR AllocMem(ULONG byteSize, ULONG requirements);
/* byteSize must match the size given to AllocMem; blocks from AllocVec go to FreeVec, which needs
   no size. */
VOID FreeMem(APTR memoryBlock, ULONG byteSize);
APTR AllocVec(ULONG byteSize, ULONG requirements);
VOID FreeVec(APTR memoryBlock);
VOID CopyMem(CONST_APTR source, APTR dest, ULONG size);

/* Lists. */
VOID NewList(struct List *list);
VOID AddHead(struct List *list, struct Node *node);
VOID AddTail(struct List *list, struct Node *node);
VOID Insert(struct List *list, struct Node *node, struct Node *pred);
/* The node must be in a list: its neighbours are relinked through its own pointers, without the
   list header. */
VOID Remove(struct Node *node);
struct Node *RemHead(struct List *list);
struct Node *RemTail(struct List *list);
struct Node *FindName(struct List *list, CONST_STRPTR name);

/* Tasks and signals. */
struct Task *FindTask(CONST_STRPTR name);
/* Passing -1 asks for any free signal; a result of -1 means none was available. */
BYTE AllocSignal(LONG signalNum);
VOID FreeSignal(LONG signalNum);
/* Changes only the bits set in signalSet, so SetSignal(0, 0) just reads the pending signals. */
ULONG SetSignal(ULONG newSignals, ULONG signalSet);
ULONG Wait(ULONG signalSet);
VOID Signal(struct Task *task, ULONG signalSet);
VOID Forbid(VOID);
VOID Permit(VOID);
VOID Cause(struct Interrupt *interrupt);

/* Ports and messages. */
struct MsgPort *CreateMsgPort(VOID);
VOID DeleteMsgPort(struct MsgPort *port);
VOID PutMsg(struct MsgPort *port, struct Message *message);
/* Returns NULL at once when the port is empty; several messages may share one signal, so loop
   until NULL. */
struct Message *GetMsg(struct MsgPort *port);
VOID ReplyMsg(struct Message *message);
/* Leaves the message on the port; GetMsg must still take it off. */
struct Message *WaitPort(struct MsgPort *port);

/* Libraries. */
struct Library *OpenLibrary(CONST_STRPTR libName, ULONG version);
VOID CloseLibrary(struct Library *library);

/* Devices and I/O. */
BYTE OpenDevice(CONST_STRPTR devName, ULONG unitNumber, struct IORequest *ioRequest, ULONG flags);
VOID CloseDevice(struct IORequest *ioRequest);
struct IORequest *CreateIORequest(struct MsgPort *port, ULONG size);
VOID DeleteIORequest(struct IORequest *ioRequest);
BYTE DoIO(struct IORequest *ioRequest);
VOID SendIO(struct IORequest *ioRequest);
struct IORequest *CheckIO(struct IORequest *ioRequest);
BYTE WaitIO(struct IORequest *ioRequest);
/* Only asks for the abort; WaitIO must follow before the request is reused or freed. */
LONG AbortIO(struct IORequest *ioRequest);

#endif
