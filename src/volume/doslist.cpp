// Taking the DOS list lock without blocking, and what that lets happen.
#include <proto/dos.h>

#include "handler_state.h"
#include "volume.h"

// The lock's holder may be a client waiting for an answer from us (a
// program that locked the list and then calls Lock() on one of our volumes),
// so blocking here could wait for ever. Between attempts every queued packet
// is served in full, as the event loop would serve it; see volume.h for what
// that means to the caller.
VOID AcquireDosList(VOID)
{
    while (!AttemptLockDosList(LDF_VOLUMES | LDF_WRITE))
        hs.servePackets();
}
