// Open files across disk changes. Volumes are known by name, and disks the
// handler formats all get the same ID, so a disk that takes a retained
// volume over may be another disk of the same name: an open file goes on
// only on a disk that shows what the file knew of its own when it left
// (disk ID, directory entry, chain up to the position). Otherwise its
// writes would land in the other disk's sectors.
#include <string.h>

#include <proto/exec.h>

#include "disk.h"
#include "disk_format.h"
#include "format.h"
#include "handler_state.h"
#include "open_file.h"
#include "volume.h"

static struct FileLock *LockOf(const struct OpenFile *file)
{
    return (struct FileLock *)BADDR(file->of_Lock);
}

static LONG IsImage(const struct OpenFile *file)
{
    return (LockOf(file)->fl_Key & KEY_CLASS_MASK) == KEY_IMAGE;
}

static LONG IsRealFile(const struct OpenFile *file)
{
    return file->of_DirIndex != DIR_INDEX_VIRTUAL;
}

VOID AddOpenFile(struct OpenFile *file)
{
    file->of_Next = hs.openFiles;
    hs.openFiles = file;
}

VOID RemoveOpenFile(struct OpenFile *file)
{
    struct OpenFile **link = &hs.openFiles;
    while (*link && *link != file)
        link = &(*link)->of_Next;
    if (*link)
        *link = file->of_Next;
}

// The sums are FNV-1a: FNV_START, then one step a byte.
#define FNV_START 2166136261UL

static ULONG Fnv(ULONG sum, UBYTE byte)
{
    return (sum ^ byte) * 16777619UL;
}

// A 16-bit track and sector, low byte first.
static ULONG Mix(ULONG sum, ULONG value)
{
    return Fnv(Fnv(sum, (UBYTE)(value & 0xFF)), (UBYTE)(value >> 8));
}

// A sector as the cache holds it, without asking the drive: the disk it
// belongs to may have left already.
static const UBYTE *Cached(ULONG track, ULONG sector)
{
    LONG block = BlockOf(track, sector);
    if (block < 0)
        return NULL;
    UBYTE state = hs.blockState[block];
    if (state == BLOCK_UNREAD || state == BLOCK_SKIPPED || state == BLOCK_ABORTED)
        return NULL;
    return hs.cache + (ULONG)block * BLOCK_SIZE;
}

static const UBYTE *ChainSector(ULONG track, ULONG sector, LONG fromDrive)
{
    return fromDrive ? ReadTS(track, sector) : Cached(track, sector);
}

// The sum of the chain from the first sector to the current one, from the
// drive or from the cache alone; 0 with *ok cleared when the chain does not
// lead there. Not a ChainWalk: that reads the drive, and the disk a snapshot
// is taken of may have left it already.
static ULONG ChainSum(const struct OpenFile *file, LONG fromDrive, LONG *ok)
{
    UBYTE track = file->of_FirstTrack;
    UBYTE sector = file->of_FirstSector;
    ULONG sum = Mix(FNV_START, track * 256UL + sector);
    ULONG before = (file->of_Pos - file->of_CurOffset) / DATA_PER_SECTOR;
    *ok = 0;
    for (ULONG n = 0; n < before; n++) {
        const UBYTE *data = ChainSector(track, sector, fromDrive);
        if (!data || FollowLink(data, &track, &sector) != CHAIN_SECTOR)
            return 0;
        sum = Mix(sum, track * 256UL + sector);
    }
    if (track != file->of_CurTrack || sector != file->of_CurSector || !ChainSector(track, sector, fromDrive))
        return 0;
    *ok = 1;
    return sum;
}

static ULONG BamSum(VOID)
{
    ULONG sum = FNV_START;
    for (ULONG i = 0; i < BLOCK_SIZE; i++)
        sum = Fnv(sum, hs.bam[i]);
    return sum;
}

// Takes down what the file knows of the mounted disk, which is leaving.
static VOID NoteFile(struct OpenFile *file)
{
    const struct BamBlock *bam = (const struct BamBlock *)hs.bam;
    file->of_DiskId[0] = bam->bam_DiskId[0];
    file->of_DiskId[1] = bam->bam_DiskId[1];
    file->of_Away = FILE_AWAY;
    if (IsImage(file)) {
        file->of_ChainSum = BamSum();
        return;
    }
    LONG slot = FindFileEntry(file->of_FirstTrack * 256 + file->of_FirstSector);
    file->of_HadEntry = slot >= 0;
    memset(file->of_EntryName, 0, sizeof file->of_EntryName);
    if (slot >= 0)
        memcpy(file->of_EntryName, hs.dirTable[slot].dir_Name, sizeof file->of_EntryName);
    LONG ok;
    file->of_ChainSum = ChainSum(file, 0, &ok);
    if (!ok)
        file->of_Away = FILE_LOST;
}

// 1 when the disk now in the drive is the one the file knew.
static LONG Recognised(const struct OpenFile *file, LONG image)
{
    if (file->of_Away != FILE_AWAY)
        return 0;
    const struct BamBlock *bam = (const struct BamBlock *)hs.bam;
    if (bam->bam_DiskId[0] != file->of_DiskId[0] || bam->bam_DiskId[1] != file->of_DiskId[1])
        return 0;
    if (image)
        return BamSum() == file->of_ChainSum;
    LONG slot = FindFileEntry(file->of_FirstTrack * 256 + file->of_FirstSector);
    if ((slot >= 0) != file->of_HadEntry)
        return 0;
    if (slot >= 0 && memcmp(hs.dirTable[slot].dir_Name, file->of_EntryName, sizeof file->of_EntryName) != 0)
        return 0;
    LONG ok;
    ULONG sum = ChainSum(file, 1, &ok);
    return ok && sum == file->of_ChainSum;
}

VOID NoteOpenFiles(VOID)
{
    for (struct OpenFile *file = hs.openFiles; file; file = file->of_Next)
        if (file->of_Away == FILE_HERE && LockOf(file)->fl_Volume == MKBADDR(hs.curDosList) &&
            (IsRealFile(file) || IsImage(file)))
            NoteFile(file);
}

// Marks the file's whole chain used: its sectors may have been taken after
// the BAM last reached the disk. 1 when a sector was free.
static LONG KeepChain(ULONG track, ULONG sector)
{
    LONG marked = 0;
    struct ChainWalk walk;
    for (LONG step = StartChain(&walk, track, sector); step == CHAIN_SECTOR; step = NextInChain(&walk))
        marked |= UseSector(walk.cw_Track, walk.cw_Sector);
    return marked;
}

// The length of the file's chain as the disk has it now. The file's own
// count lags when another handle has grown the same chain; it stands only
// for a chain changed through $d64 so that it no longer ends.
static UWORD ChainBlocks(const struct OpenFile *file)
{
    struct ChainWalk walk;
    LONG step = StartChain(&walk, file->of_FirstTrack, file->of_FirstSector);
    while (step == CHAIN_SECTOR)
        step = NextInChain(&walk);
    return step == CHAIN_END ? (UWORD)(walk.cw_Count + 1) : file->of_Blocks;
}

LONG RecordBlocks(const struct OpenFile *file)
{
    LONG slot = FindFileEntry(file->of_FirstTrack * 256 + file->of_FirstSector);
    if (slot >= 0) {
        UWORD blocks = ChainBlocks(file);
        hs.dirTable[slot].dir_BlocksLo = (UBYTE)(blocks & 0xFF);
        hs.dirTable[slot].dir_BlocksHi = (UBYTE)(blocks >> 8);
    }
    return slot;
}

LONG RecordClose(const struct OpenFile *file)
{
    if (file->of_Size == file->of_StartSize && !file->of_ChainChanged)
        return 0;
    LONG slot = RecordBlocks(file);
    if (slot >= 0)
        hs.dirTable[slot].dir_Type |= TYPE_CLOSED;
    return 1;
}

static VOID FreePendingClose(struct PendingClose **link)
{
    struct PendingClose *pending = *link;
    *link = pending->pc_Next;
    FreeVec(pending);
}

VOID FindOpenFiles(struct VolumeRecord *volume)
{
    LONG changed = 0;
    for (struct OpenFile *file = hs.openFiles; file; file = file->of_Next) {
        if (LockOf(file)->fl_Volume != MKBADDR(volume->vr_DosList) || file->of_Away == FILE_HERE)
            continue;
        LONG image = IsImage(file);
        if (!Recognised(file, image))
            continue;
        file->of_Away = FILE_HERE;
        if (!image)
            changed |= KeepChain(file->of_FirstTrack, file->of_FirstSector);
    }
    struct PendingClose **link = &hs.pendingCloses;
    while (*link) {
        struct PendingClose *pending = *link;
        if (pending->pc_Volume != volume || !Recognised(&pending->pc_File, 0)) {
            link = &pending->pc_Next;
            continue;
        }
        const struct OpenFile *file = &pending->pc_File;
        changed |= KeepChain(file->of_FirstTrack, file->of_FirstSector);
        changed |= RecordClose(file);
        FreePendingClose(link);
    }
    if (changed && !hs.readOnly)
        ScheduleDirWrite();
}

LONG CheckFileVolume(const struct OpenFile *file)
{
    if (LONG code = CheckLockVolume(LockOf(file)))
        return code;
    return file->of_Away == FILE_HERE ? 0 : ERROR_DEVICE_NOT_MOUNTED;
}

LONG DeferClose(struct OpenFile *file)
{
    if (file->of_Away == FILE_HERE && LockOf(file)->fl_Volume == MKBADDR(hs.curDosList) && hs.curDosList)
        NoteFile(file); // its volume is being dismounted right now
    if (file->of_Away != FILE_AWAY || !IsRealFile(file) ||
        (file->of_Size == file->of_StartSize && !file->of_ChainChanged))
        return 1; // nothing to record, or no disk will ever be found for it
    struct PendingClose *pending = (struct PendingClose *)AllocVec(sizeof(struct PendingClose), MEMF_CLEAR);
    if (!pending)
        return 0;
    struct DosList *node = (struct DosList *)BADDR(LockOf(file)->fl_Volume);
    for (struct VolumeRecord *v = (struct VolumeRecord *)hs.volumeList.mlh_Head; v->vr_Succ; v = v->vr_Succ)
        if (v->vr_DosList == node)
            pending->pc_Volume = v;
    pending->pc_File = *file;
    pending->pc_File.of_Lock = 0;
    pending->pc_File.of_Next = NULL;
    pending->pc_Next = hs.pendingCloses;
    hs.pendingCloses = pending;
    return 1;
}

LONG HasPendingClose(const struct VolumeRecord *volume)
{
    for (struct PendingClose *pending = hs.pendingCloses; pending; pending = pending->pc_Next)
        if (pending->pc_Volume == volume)
            return 1;
    return 0;
}

VOID DropPendingCloses(const struct VolumeRecord *volume)
{
    struct PendingClose **link = &hs.pendingCloses;
    while (*link)
        if ((*link)->pc_Volume == volume)
            FreePendingClose(link);
        else
            link = &(*link)->pc_Next;
}
