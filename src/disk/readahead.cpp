// Background read-ahead, one block per idle turn of the event loop.
#include <proto/exec.h>
#include <devices/trackdisk.h>

#include "disk.h"
#include "handler_state.h"

LONG ReadAheadStep(VOID)
{
    if (hs.scanDone || !hs.curVolume || !hs.autoScan)
        return 1;
    for (LONG block = hs.scanPos; block < hs.geometry->geo_Blocks; block++)
        if (hs.blockState[block] == BLOCK_UNREAD) {
            hs.scanPos = block;
            // Once: no retries, no requester. A client that needs the block
            // later reads it with both; until then the cache holds no data
            // for it.
            if (!TransferBlock(block, 0))
                hs.blockState[block] = BLOCK_SKIPPED;
            return 0;
        }
    if (hs.scanPos != 0) {
        hs.scanPos = 0;
        return 0;
    }
    MotorOff();
    hs.scanDone = 1;
    return 1;
}
