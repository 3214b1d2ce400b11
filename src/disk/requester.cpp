// The read-error requester: the one message the handler ever shows.
#include <proto/exec.h>
#include <proto/intuition.h>
#include <dos/dosextens.h>

#include "disk.h"
#include "handler_state.h"

// Opened only for the time of one requester.
struct Library *IntuitionBase = NULL;

static const struct EasyStruct ReadErrorRequest = {
    sizeof(struct EasyStruct),
    0,
    "TARNEX Error",
    "Volume %s has a\nread/write error on\ntrack %ld, sector %ld.",
    "Retry|Ignore|Ignore All|Abort All",
};

// A process that set pr_WindowPtr to -1 asked for no requesters; it can only
// be told so when its reply port signals it.
static BOOL RequestersWithheld(const struct MsgPort *port)
{
    if (!port || (port->mp_Flags & PF_ACTION) != PA_SIGNAL)
        return FALSE;
    const struct Task *task = (const struct Task *)port->mp_SigTask;
    if (!task || task->tc_Node.ln_Type != NT_PROCESS)
        return FALSE;
    return ((const struct Process *)task)->pr_WindowPtr == (APTR)-1;
}

LONG AskReadError(LONG block)
{
    if (!hs.curVolume)
        return REQUEST_NONE;
    if (hs.abortAll)
        return REQUEST_ABORT_ALL;
    if (hs.ignoreAll)
        return REQUEST_IGNORE_ALL;

    IntuitionBase = OpenLibrary("intuition.library", 36);
    if (!IntuitionBase)
        return REQUEST_NONE;

    LONG answer;
    if (RequestersWithheld(hs.requesterPort)) {
        answer = REQUEST_ABORT_ALL;
    } else {
        UWORD ts = TrackSectorOf(block);
        IPTR args[3] = {
            (IPTR)&hs.curVolume->vr_Name[1],
            (IPTR)(ts >> 8),
            (IPTR)(ts & 0xFF),
        };
        answer = EasyRequestArgs(NULL, &ReadErrorRequest, NULL, args);
    }

    CloseLibrary(IntuitionBase);
    IntuitionBase = NULL;
    return answer;
}
