// Operations on the BAM, which is the cached block of track 18 sector 0
// (hs.bam) changed in place; the directory write-back carries it to the disk.
// Every track entry is handled as one big-endian word: count in bits 24-31,
// free bits below.
#include "format.h"
#include "disk.h"
#include "disk_format.h"
#include "handler_state.h"

static LONG CountBits(ULONG word)
{
    LONG count = 0;
    for (; word != 0; word &= word - 1)
        count++;
    return count;
}

VOID RecountBam(VOID)
{
    // The stored counts are never trusted: bits for sectors a track does not
    // have are dropped and the count is taken from what remains.
    for (LONG track = 1; track <= NUM_TRACKS; track++) {
        ULONG bits = GetTrackEntry(hs.bam, track) & ValidSectorMask(track);
        PutTrackEntry(hs.bam, track, (ULONG)CountBits(bits) << 24 | bits);
    }
}

LONG AllocOnTrack(LONG track, LONG start)
{
    LONG sectors = SectorsOnTrack(track);
    if (sectors == 0)
        return -1;
    ULONG entry = GetTrackEntry(hs.bam, track);
    if ((entry >> 24) == 0)
        return -1;
    ULONG s = (ULONG)start;
    for (LONG tries = 0; tries < sectors; tries++, s++) {
        s %= (ULONG)sectors;
        ULONG mask = SectorMask((LONG)s);
        if (entry & mask) {
            PutTrackEntry(hs.bam, track, (entry & ~mask) - BAM_COUNT_ONE);
            return (LONG)s;
        }
    }
    // A count that claims free sectors over an empty bitmap: the next mount's
    // recount repairs it.
    return -1;
}

UWORD AllocSector(LONG track, LONG sector)
{
    // Callers give a real track; anything else finds nothing rather than
    // searching outside the disk.
    if (SectorsOnTrack(track) == 0)
        return 0;

    LONG direction = track <= 17 ? -1 : 1;
    LONG wrapped = 0;
    LONG t = track;
    for (;;) {
        // Track 18 belongs to the directory.
        if (t == BAM_TRACK)
            t += direction;
        // The sum is taken in 8 bits, as the interleave is an 8-bit value.
        LONG start = t == track ? (LONG)((ULONG)(sector + hs.interleave) & 0xFF) : hs.interleave;
        LONG s = AllocOnTrack(t, start);
        if (s >= 0)
            return (UWORD)(t * 256 + s);

        t += direction;
        if (t == 0) {
            if (wrapped)
                return 0;
            wrapped = 1;
            direction = 1;
            t = track + 1;
        }
        if (t == NUM_TRACKS + 1) {
            if (wrapped)
                return 0;
            wrapped = 1;
            direction = -1;
            t = track - 1;
        }
    }
}

LONG UseSector(ULONG track, ULONG sector)
{
    if (track < 1 || track > NUM_TRACKS || sector >= (ULONG)SectorsOnTrack((LONG)track))
        return 0;
    ULONG entry = GetTrackEntry(hs.bam, (LONG)track);
    ULONG mask = SectorMask((LONG)sector);
    if (!(entry & mask))
        return 0;
    PutTrackEntry(hs.bam, (LONG)track, (entry & ~mask) - BAM_COUNT_ONE);
    return 1;
}

VOID FreeSector(ULONG track, ULONG sector)
{
    if (track < 1 || track > NUM_TRACKS || sector >= (ULONG)SectorsOnTrack((LONG)track))
        return;
    ULONG entry = GetTrackEntry(hs.bam, (LONG)track);
    ULONG mask = SectorMask((LONG)sector);
    // A sector that is free already (a damaged disk: a chain through a free
    // sector, or two files sharing one) keeps the count as it is, so the
    // count and the bitmap stay in agreement.
    if (entry & mask)
        return;
    PutTrackEntry(hs.bam, (LONG)track, (entry | mask) + BAM_COUNT_ONE);
}

UWORD UsedBlocks(VOID)
{
    if (hs.curVolume == NULL)
        return NUM_BLOCKS;
    // Track 18 is left out, so its sectors always count as used.
    ULONG freeBlocks = 0;
    for (LONG track = 1; track <= NUM_TRACKS; track++) {
        if (track != BAM_TRACK)
            freeBlocks += GetTrackEntry(hs.bam, track) >> 24;
    }
    return (UWORD)(NUM_BLOCKS - freeBlocks);
}
