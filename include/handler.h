/* Handler process: start-up, configuration, the event loop and dispatch. */
#ifndef TARNEX_HANDLER_H
#define TARNEX_HANDLER_H

#include <exec/types.h>
#include <dos/dosextens.h>

/* The platform version tag: "$VER: tarnex.handler <version> (<date>)". */
extern const char VersionTag[];

/* The process's entry; returns only after a failed start. */
VOID HandlerMain(VOID);

LONG ParseStartup(BPTR startup);
VOID LoadIconFile(VOID);
LONG OpenDiskDevice(CONST_STRPTR name, ULONG unit, ULONG flags);
VOID CloseDiskDevice(VOID);
LONG OpenTimerAndChangeInt(VOID);
VOID CloseTimerAndChangeInt(VOID);
VOID ChangeIntCode(VOID);

struct DosPacket *NextPacket(struct MsgPort *port);
VOID ReplyPacket(struct DosPacket *packet, SIPTR res1, SIPTR res2);
VOID ServePackets(VOID);
VOID EventLoop(VOID);

/* Runs the operation of one packet; res1 and res2 arrive as 0. */
VOID DispatchPacket(struct DosPacket *packet, SIPTR *res1, SIPTR *res2);

#endif
