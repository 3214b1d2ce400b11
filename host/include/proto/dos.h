/* dos.library, version 37. */
#ifndef PROTO_DOS_H
#define PROTO_DOS_H

#include <dos/dos.h>
#include <dos/dosextens.h>
#include <dos/filehandler.h>
#include <dos/rdargs.h>
#include <utility/tagitem.h>

extern struct DosLibrary *DOSBase;

APTR AllocDosObject(ULONG type, const struct TagItem *tags);
VOID FreeDosObject(ULONG type, APTR ptr);

/* The result array holds one pointer-sized entry per template item: a string
   pointer, a pointer to a LONG for /N, or DOSTRUE/DOSFALSE for /S. */
struct RDArgs *ReadArgs(CONST_STRPTR argTemplate, IPTR *array, struct RDArgs *args);
VOID FreeArgs(struct RDArgs *args);

BPTR Open(CONST_STRPTR name, LONG accessMode);
LONG Close(BPTR file);
LONG Read(BPTR file, APTR buffer, LONG length);
LONG Write(BPTR file, CONST_APTR buffer, LONG length);
LONG ExamineFH(BPTR fh, struct FileInfoBlock *fib);
LONG IoErr(VOID);
LONG SetIoErr(LONG result);

struct DosList *AttemptLockDosList(ULONG flags);
struct DosList *LockDosList(ULONG flags);
VOID UnLockDosList(ULONG flags);
LONG AddDosEntry(struct DosList *dlist);
LONG RemDosEntry(struct DosList *dlist);
struct DosList *NextDosEntry(struct DosList *dlist, ULONG flags);
struct DosList *FindDosEntry(struct DosList *dlist, CONST_STRPTR name, ULONG flags);

/* Sends a packet and waits for its answer; res2 goes to IoErr(). */
SIPTR DoPkt(struct MsgPort *port, LONG action, SIPTR arg1, SIPTR arg2, SIPTR arg3, SIPTR arg4, SIPTR arg5);

#endif
