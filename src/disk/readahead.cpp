// Background read-ahead, one block per idle turn of the event loop, and the
// idle flush that stops the motor once the disk is quiet.
#include <proto/exec.h>
#include <devices/trackdisk.h>

#include "disk.h"
#include "handler_state.h"

LONG ReadAheadStep(VOID)
{
    if (hs.scanDone || !hs.curVolume || !hs.autoScan)
        return 1;
    for (LONG block = hs.scanPos; block < NUM_BLOCKS; block++)
        if (hs.blockState[block] == BLOCK_UNREAD) {
            hs.scanPos = block;
            TransferBlock(block, 0); // once: no retries, no requester
            // A client that needs the block later reads it with retries and
            // the requester; until then the cache holds no data for it.
            if (hs.blockState[block] == BLOCK_FAILED)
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

VOID IdleFlush(VOID)
{
    if (!hs.scanDone)
        return;
    // A pending write-back calls this again once it has run. Its timer may
    // have run out with the write-back still waiting for its turn: until it
    // has run, the disk's BAM and directory lag behind its files.
    if (hs.dirWritePending || !CheckIO((struct IORequest *)hs.timerReq))
        return;
    struct IOStdReq *io = &hs.diskReq->iotd_Req;
    io->io_Command = ETD_UPDATE;
    io->io_Flags = 0;
    hs.diskReq->iotd_Count = hs.changeCount;
    DoIO((struct IORequest *)io);
    MotorOff();
}
