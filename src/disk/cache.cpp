// The whole-disk cache: every sector the handler touches passes through
// here, read once per disk and written through at once.
#include <proto/exec.h>
#include <devices/trackdisk.h>

#include "disk.h"
#include "handler_state.h"

#define READ_ATTEMPTS 10

LONG TransferBlock(LONG block, LONG write)
{
    struct IOStdReq *io = &hs.diskReq->iotd_Req;
    io->io_Command = write ? ETD_WRITE : ETD_READ;
    io->io_Flags = 0;
    io->io_Data = hs.cache + (ULONG)block * BLOCK_SIZE;
    io->io_Offset = (ULONG)block * BLOCK_SIZE;
    io->io_Length = BLOCK_SIZE;
    // The device refuses the transfer if another disk is in the drive now.
    hs.diskReq->iotd_Count = hs.changeCount;
    if (DoIO((struct IORequest *)io) == 0) {
        hs.blockState[block] = BLOCK_VALID;
        return 1;
    }
    hs.blockState[block] = BLOCK_FAILED;
    hs.softErrors++;
    if (!hs.curVolume)
        MotorOff();
    return 0;
}

UBYTE *GetBlock(LONG block, LONG write)
{
    if ((ULONG)block >= hs.geometry->geo_Blocks)
        return NULL;
    UBYTE *data = hs.cache + (ULONG)block * BLOCK_SIZE;
    if (write)
        TransferBlock(block, write); // its answer stays in the block's state for GetBlockWritten
    // A block given up never comes back as data: what the cache holds there
    // was never read from the disk.
    if (hs.blockState[block] == BLOCK_ABORTED)
        return NULL;
    if (hs.blockState[block] != BLOCK_UNREAD && hs.blockState[block] != BLOCK_SKIPPED)
        return data; // valid, or failed before: never read again

    for (;;) {
        for (LONG attempt = 0; attempt < READ_ATTEMPTS; attempt++) {
            hs.scanPos = block; // read-ahead goes on from the client's place
            if (TransferBlock(block, 0))
                return data;
        }
        switch (AskReadError(block)) {
        case REQUEST_RETRY:
            continue;
        case REQUEST_IGNORE:
            return data;
        case REQUEST_IGNORE_ALL:
            hs.ignoreAll = 1;
            return data;
        default: // REQUEST_ABORT_ALL, or REQUEST_NONE
            hs.abortAll = 1;
            hs.blockState[block] = BLOCK_ABORTED;
            return NULL;
        }
    }
}

UBYTE *ReadTS(ULONG track, ULONG sector)
{
    LONG block = BlockOf(track, sector);
    if (block < 0)
        return NULL;
    return GetBlock(block, 0);
}

UBYTE *WriteTS(ULONG track, ULONG sector, const UBYTE *data)
{
    LONG block = BlockOf(track, sector);
    if (block < 0)
        return NULL;
    // data may be the block's own place in the cache.
    CopyMem(data, hs.cache + (ULONG)block * BLOCK_SIZE, BLOCK_SIZE);
    return GetBlock(block, 1);
}

UBYTE *GetBlockWritten(LONG block)
{
    UBYTE *data = GetBlock(block, 1);
    return data && hs.blockState[block] == BLOCK_VALID ? data : NULL;
}

UBYTE *WriteTSChecked(ULONG track, ULONG sector, const UBYTE *data)
{
    UBYTE *written = WriteTS(track, sector, data);
    return written && hs.blockState[BlockOf(track, sector)] == BLOCK_VALID ? written : NULL;
}
