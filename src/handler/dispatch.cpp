// Packet dispatch: one operation per packet type.
#include <dos/dos.h>
#include <dos/dosextens.h>

#include "handler.h"

VOID DispatchPacket(struct DosPacket *packet, SIPTR *res1, SIPTR *res2)
{
    switch (packet->dp_Type) {
    default:
        // ACTION_DIE among them: the handler has no shutdown.
        *res1 = DOSFALSE;
        *res2 = ERROR_ACTION_NOT_KNOWN;
        break;
    }
}
