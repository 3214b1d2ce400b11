// Reading, writing and seeking open files along their sector chains, and
// the virtual files from memory and from the whole-disk cache.
#include <string.h>

#include <proto/exec.h>

#include "disk.h"
#include "disk_format.h"
#include "format.h"
#include "handler_state.h"
#include "packets.h"
#include "volume.h"

#define LENGTH_TOP_BIT 0x80000000UL

static LONG KeyClass(const struct OpenFile *record)
{
    return ((struct FileLock *)BADDR(record->of_Lock))->fl_Key & KEY_CLASS_MASK;
}

// The common first step of the three packets: the file's own disk must be
// the one in the drive.
static struct OpenFile *FileOfPacket(struct DosPacket *packet, SIPTR *res1, SIPTR *res2)
{
    struct OpenFile *record = (struct OpenFile *)packet->dp_Arg1;
    LONG code = CheckFileVolume(record);
    if (code) {
        *res1 = -1;
        *res2 = code;
        return NULL;
    }
    return record;
}

// Bytes of the image from the cache; stops at a block that cannot be had.
static ULONG ReadImage(struct OpenFile *record, UBYTE *buffer, ULONG n)
{
    ULONG count = 0;
    while (count < n) {
        const UBYTE *block = GetBlock((LONG)(record->of_Pos / BLOCK_SIZE), 0);
        if (!block)
            break;
        ULONG offset = record->of_Pos % BLOCK_SIZE;
        ULONG k = n - count < BLOCK_SIZE - offset ? n - count : BLOCK_SIZE - offset;
        CopyMem(block + offset, buffer + count, k);
        record->of_Pos += k;
        count += k;
    }
    return count;
}

static ULONG ReadChain(struct OpenFile *record, UBYTE *buffer, ULONG n)
{
    ULONG count = 0;
    while (count < n) {
        if (record->of_CurOffset == DATA_PER_SECTOR) {
            const UBYTE *data = ReadTS(record->of_CurTrack, record->of_CurSector);
            if (!data || FollowLink(data, &record->of_CurTrack, &record->of_CurSector) != CHAIN_SECTOR)
                break;
            record->of_CurOffset = 0;
        }
        ULONG room = DATA_PER_SECTOR - record->of_CurOffset;
        ULONG k = n - count < room ? n - count : room;
        const UBYTE *data = ReadTS(record->of_CurTrack, record->of_CurSector);
        if (!data)
            break;
        CopyMem(data + CHAIN_DATA + record->of_CurOffset, buffer + count, k);
        record->of_CurOffset = (UBYTE)(record->of_CurOffset + k);
        record->of_Pos += k;
        count += k;
    }
    return count;
}

/* ACTION_READ (82) reads from the position on.
     Arg1 the OpenFile, Arg2 the client's buffer, Arg3 the number of bytes.
   Success: res1 the bytes read, cut at the end of the file (0 there);
     res2 0.
   Failure: res1 -1, res2
     ERROR_DEVICE_NOT_MOUNTED  the file's own disk is not in the drive;
     ABORT_DISK_ERROR  no byte could be read although bytes were due (a
       sector or image block that cannot be had); a read that gets some
       bytes before such a sector answers those.
   The disk: nothing changes. */
VOID ActionRead(struct DosPacket *packet, SIPTR *res1, SIPTR *res2)
{
    struct OpenFile *record = FileOfPacket(packet, res1, res2);
    if (!record)
        return;
    UBYTE *buffer = (UBYTE *)packet->dp_Arg2;
    ULONG wanted = (ULONG)packet->dp_Arg3;
    ULONG left = record->of_Size - record->of_Pos;
    ULONG n = wanted < left ? wanted : left;

    ULONG count;
    if (record->of_DirIndex == DIR_INDEX_VIRTUAL) {
        switch (KeyClass(record)) {
        case KEY_LISTING:
            CopyMem(hs.curVolume->vr_Listing + record->of_Pos, buffer, n);
            record->of_Pos += n;
            count = n;
            break;
        case KEY_ICON:
            CopyMem(hs.iconData + record->of_Pos, buffer, n);
            record->of_Pos += n;
            count = n;
            break;
        case KEY_IMAGE:
            count = ReadImage(record, buffer, n);
            break;
        default:
            n = count = 0;
            break;
        }
    } else {
        count = ReadChain(record, buffer, n);
    }
    // Nothing delivered although bytes were due: a sector could not be had,
    // which the client must not take for the end of the file.
    if (count == 0 && n > 0) {
        *res1 = -1;
        *res2 = ABORT_DISK_ERROR;
        return;
    }
    *res1 = (SIPTR)count;
}

// 0 when every block reached the device, else the packet's failure.
static LONG WriteImage(struct OpenFile *record, const UBYTE *source, ULONG n, ULONG *count)
{
    while (*count < n) {
        LONG blockNumber = (LONG)(record->of_Pos / BLOCK_SIZE);
        UBYTE *block = GetBlock(blockNumber, 0);
        if (!block)
            break;
        ULONG offset = record->of_Pos % BLOCK_SIZE;
        ULONG k = n - *count < BLOCK_SIZE - offset ? n - *count : BLOCK_SIZE - offset;
        CopyMem(source + *count, block + offset, k);
        if (!GetBlockWritten(blockNumber))
            return ABORT_DISK_ERROR;
        record->of_Pos += k;
        *count += k;
    }
    return 0;
}

// A grown chain's new link, held back until the new sector has its data:
// the chain on the disk never leads into a sector that was not written.
struct PendingLink {
    UBYTE *sector; // the former last sector, in the cache; NULL for none
    UBYTE track, number;
    UBYTE oldEnd;  // its end byte before it got the link
};

// The file ends where it ended before the chain grew: the cache and the
// BAM say so again, and the record stands at the end of the old sector.
static VOID DropNewSector(struct OpenFile *record, struct PendingLink *link)
{
    FreeSector(record->of_CurTrack, record->of_CurSector);
    link->sector[CHAIN_LINK_TRACK] = CHAIN_END_TRACK;
    link->sector[CHAIN_LINK_SECTOR] = link->oldEnd;
    record->of_CurTrack = link->track;
    record->of_CurSector = link->number;
    record->of_CurOffset = DATA_PER_SECTOR;
    record->of_Blocks--;
}

// Overwrites the chain in place and grows it sector by sector. 0, or the
// error that stopped it.
static LONG WriteChain(struct OpenFile *record, const UBYTE *source, ULONG n, ULONG *count)
{
    UBYTE fresh[BLOCK_SIZE];
    UBYTE *data = NULL; // the sector at hand
    struct PendingLink link = {};
    while (*count < n) {
        // A sector of the chain that cannot be had ends the write like a
        // refused one: the rest of the data is not on the disk.
        if (!data && !(data = ReadTS(record->of_CurTrack, record->of_CurSector)))
            return ABORT_DISK_ERROR;
        if (record->of_CurOffset == DATA_PER_SECTOR) {
            LONG step = FollowLink(data, &record->of_CurTrack, &record->of_CurSector);
            if (step == CHAIN_BROKEN)
                return ABORT_DISK_ERROR;
            if (step == CHAIN_SECTOR) {
                record->of_CurOffset = 0;
                if (!(data = ReadTS(record->of_CurTrack, record->of_CurSector)))
                    return ABORT_DISK_ERROR;
            } else {
                UWORD next = record->of_Interleave
                                 ? AllocSectorStep(record->of_CurTrack, record->of_CurSector, record->of_Interleave)
                                 : AllocSector(record->of_CurTrack, record->of_CurSector);
                if (!next)
                    return ERROR_DISK_FULL;
                record->of_ChainChanged = 1;
                link.sector = data;
                link.track = record->of_CurTrack;
                link.number = record->of_CurSector;
                link.oldEnd = data[CHAIN_LINK_SECTOR];
                data[CHAIN_LINK_TRACK] = (UBYTE)(next >> 8);
                data[CHAIN_LINK_SECTOR] = (UBYTE)next;
                record->of_CurTrack = (UBYTE)(next >> 8);
                record->of_CurSector = (UBYTE)next;
                record->of_CurOffset = 0;
                record->of_Blocks++;
                memset(fresh, 0, sizeof fresh);
                fresh[CHAIN_LINK_SECTOR] = LastSectorMark(0);
                data = fresh;
            }
        }
        ULONG room = DATA_PER_SECTOR - record->of_CurOffset;
        ULONG k = n - *count < room ? n - *count : room;
        CopyMem(source + *count, data + CHAIN_DATA + record->of_CurOffset, k);
        record->of_CurOffset = (UBYTE)(record->of_CurOffset + k);
        // The end of the file in its last sector only ever moves forward.
        if (data[CHAIN_LINK_TRACK] == CHAIN_END_TRACK && data[CHAIN_LINK_SECTOR] < record->of_CurOffset + 1)
            data[CHAIN_LINK_SECTOR] = LastSectorMark(record->of_CurOffset);
        data = WriteTSChecked(record->of_CurTrack, record->of_CurSector, data);
        if (link.sector) {
            // A new sector the device refused, or a link it refused: the
            // disk still ends the file in the old sector, and so does the
            // file; the bytes of this step are not in it.
            if (!data || !WriteTSChecked(link.track, link.number, link.sector)) {
                DropNewSector(record, &link);
                return ABORT_DISK_ERROR;
            }
            link.sector = NULL;
        }
        // A refused sector of the chain keeps the bytes in the cache, which
        // later reads deliver: the position and size count them either way.
        record->of_Pos += k;
        *count += k;
        if (record->of_Pos > record->of_Size)
            record->of_Size = record->of_Pos;
        if (!data)
            return ABORT_DISK_ERROR;
    }
    return 0;
}

/* ACTION_WRITE (87) writes from the position on, growing a file's chain.
     Arg1 the OpenFile, Arg2 the client's data, Arg3 the number of bytes.
   Success: res1 the bytes written, res2 0. For $d64 the count is cut at the
     end of the image, and a block that cannot be had ends the write there;
     a write to one of the other virtual files writes nothing and answers 0.
   Failure: res1 -1, res2
     ERROR_DEVICE_NOT_MOUNTED  the file's own disk is not in the drive;
     ERROR_DISK_WRITE_PROTECTED  the volume is read-only;
     ERROR_BAD_NUMBER  a length with its top bit set;
     ERROR_OBJECT_WRONG_TYPE  a DEL entry (opened for reading);
     ABORT_DISK_ERROR  a sector the device refused, or one that cannot be
       had (the position and size count the bytes up to there);
   and res1 the bytes written so far with res2 ERROR_DISK_FULL when the
   chain must grow and no sector is free.
   The disk: every sector touched, at once (a new sector before the link to
   it); the sectors a growing file takes reach the BAM with the write-back. */
VOID ActionWrite(struct DosPacket *packet, SIPTR *res1, SIPTR *res2)
{
    struct OpenFile *record = FileOfPacket(packet, res1, res2);
    if (!record)
        return;
    if (hs.readOnly) {
        *res1 = -1;
        *res2 = ERROR_DISK_WRITE_PROTECTED;
        return;
    }
    const UBYTE *source = (const UBYTE *)packet->dp_Arg2;
    ULONG n = (ULONG)packet->dp_Arg3;
    // A negative length is a client's mistake, not a wish to fill the disk.
    if (n & LENGTH_TOP_BIT) {
        *res1 = -1;
        *res2 = ERROR_BAD_NUMBER;
        return;
    }
    ULONG count = 0;
    LONG error = 0;
    if (KeyClass(record) == KEY_ENTRY) {
        // A DEL entry opens for reading only: its chain may be art's.
        *res1 = -1;
        *res2 = ERROR_OBJECT_WRONG_TYPE;
        return;
    }
    if (KeyClass(record) == KEY_IMAGE) {
        // The disk may have changed for a smaller one since the open.
        ULONG left = record->of_Pos < DiskSize() ? DiskSize() - record->of_Pos : 0;
        error = WriteImage(record, source, n < left ? n : left, &count);
    } else if (KeyClass(record) == 0) {
        UWORD blocks = record->of_Blocks;
        error = WriteChain(record, source, n, &count);
        // New sectors are taken in the cached BAM only; they and the entry's
        // count must reach the disk within a second, not just at a close
        // that may come after an inhibit or a disk change has re-read the
        // old ones, or never be recorded at all.
        if (record->of_Blocks != blocks) {
            RecordBlocks(record);
            ScheduleDirWrite();
        }
    }
    // The other virtual files are made in memory: a write to one writes
    // nothing and is no failure.
    if (error == ABORT_DISK_ERROR) {
        // Part of the data is not on the disk: the client must know.
        *res1 = -1;
        *res2 = ABORT_DISK_ERROR;
        return;
    }
    *res1 = (SIPTR)count;
    *res2 = error;
}

/* ACTION_SEEK (1008) moves the position.
     Arg1 the OpenFile, Arg2 the offset, Arg3 OFFSET_BEGINNING,
     OFFSET_CURRENT or OFFSET_END.
   Success: res1 the old position; res2 ERROR_SEEK_ERROR, left there.
   Failure (the position as it was): res1 -1, res2
     ERROR_DEVICE_NOT_MOUNTED  the file's own disk is not in the drive;
     ERROR_SEEK_ERROR  another mode, or a target before 0 or past the end;
     ABORT_DISK_ERROR  a sector on the way cannot be had.
   The disk: nothing changes. */
VOID ActionSeek(struct DosPacket *packet, SIPTR *res1, SIPTR *res2)
{
    struct OpenFile *record = FileOfPacket(packet, res1, res2);
    if (!record)
        return;
    *res2 = ERROR_SEEK_ERROR;
    *res1 = -1;
    ULONG old = record->of_Pos;
    LONG offset = (LONG)packet->dp_Arg2;
    ULONG target;
    switch ((LONG)packet->dp_Arg3) {
    case OFFSET_BEGINNING:
        target = (ULONG)offset;
        break;
    case OFFSET_CURRENT:
        target = old + (ULONG)offset;
        break;
    case OFFSET_END:
        target = record->of_Size + (ULONG)offset;
        break;
    default:
        return;
    }
    if ((LONG)target < 0 || target > record->of_Size)
        return;
    if (record->of_DirIndex == DIR_INDEX_VIRTUAL) {
        record->of_Pos = target;
        *res1 = (SIPTR)old;
        return;
    }

    struct OpenFile saved = *record;
    ULONG distance;
    if (target < old) {
        record->of_Pos = 0;
        record->of_CurTrack = record->of_FirstTrack;
        record->of_CurSector = record->of_FirstSector;
        record->of_CurOffset = 0;
        distance = target;
    } else {
        distance = target - old;
    }
    while (distance > 0) {
        if (record->of_CurOffset == DATA_PER_SECTOR) {
            // A link that names no sector of the disk cannot be followed
            // either, although the seek itself reads no data.
            const UBYTE *data = ReadTS(record->of_CurTrack, record->of_CurSector);
            if (!data || FollowLink(data, &record->of_CurTrack, &record->of_CurSector) != CHAIN_SECTOR) {
                *record = saved;
                *res2 = ABORT_DISK_ERROR;
                return;
            }
            record->of_CurOffset = 0;
        }
        ULONG room = DATA_PER_SECTOR - record->of_CurOffset;
        ULONG k = distance < room ? distance : room;
        record->of_CurOffset = (UBYTE)(record->of_CurOffset + k);
        record->of_Pos += k;
        distance -= k;
    }
    *res1 = (SIPTR)old;
}

/* ACTION_TARNEX_INTERLEAVE (extensions.h) sets the step between the sectors
   a file's writes add to its chain, as a disk maker chooses it for a
   program loaded at the drive's pace.
     Arg1 the OpenFile, Arg2 the interleave: 1-255, each new sector sought
     from that many sectors past the one before on the same track.
   Success: res1 DOSTRUE, res2 0; the file's first sector stays where its
     creation put it.
   Failure: res1 DOSFALSE, res2 ERROR_BAD_NUMBER for an interleave out of
     range.
   The disk: nothing changes; the file's later writes follow the step. */
VOID ActionSetInterleave(struct DosPacket *packet, SIPTR *res1, SIPTR *res2)
{
    struct OpenFile *record = (struct OpenFile *)packet->dp_Arg1;
    if (packet->dp_Arg2 < 1 || packet->dp_Arg2 > 255) {
        *res2 = ERROR_BAD_NUMBER;
        return;
    }
    record->of_Interleave = (UBYTE)packet->dp_Arg2;
    *res1 = DOSTRUE;
}
