// Operations on the BAM, which is the cached block of track 18 sector 0
// (hs.bam) changed in place; the directory write-back carries it to the disk.
// Every track entry is handled as one big-endian word: count in bits 24-31,
// free bits below. A track the disk's layout keeps no entry for (tracks
// 36-40 of a 40-track disk without an extension) has no free sector: it is
// read, but never allocated nor counted free.
#include "format.h"
#include "disk.h"
#include "disk_format.h"
#include "handler_state.h"

// The area of tracks 36-40 by layout; 0 for none.
static const UBYTE ExtensionAreas[] = {0, BAM_SPEEDDOS_AREA, BAM_DOLPHINDOS_AREA};

ULONG BamEntryOffset(LONG layout, LONG track)
{
    if (track >= 1 && track <= BAM_ENTRY_TRACKS)
        return offsetof(struct BamBlock, bam_Entries) + BAM_ENTRY_SIZE * (ULONG)(track - 1);
    LONG extension = track - BAM_EXTENSION_FIRST_TRACK;
    if (extension < 0 || extension >= BAM_EXTENSION_TRACKS || layout < 0 ||
        (ULONG)layout >= sizeof(ExtensionAreas) || ExtensionAreas[layout] == 0)
        return 0;
    return ExtensionAreas[layout] + BAM_ENTRY_SIZE * (ULONG)extension;
}

LONG BamAreaQualifies(const struct DiskGeometry *geometry, const UBYTE *bam, LONG layout)
{
    if (geometry->geo_Tracks < BAM_EXTENSION_FIRST_TRACK + BAM_EXTENSION_TRACKS - 1)
        return 0;
    ULONG any = 0;
    for (LONG track = BAM_EXTENSION_FIRST_TRACK; track < BAM_EXTENSION_FIRST_TRACK + BAM_EXTENSION_TRACKS; track++) {
        ULONG offset = BamEntryOffset(layout, track);
        if (offset == 0)
            return 0;
        ULONG entry = GetEntryAt(bam, offset);
        // A bit for a sector the track does not have: these bytes are
        // something else (GEOS keeps its signature at 0xAD).
        if (entry & BAM_BITS_MASK & ~SectorBits(GeometrySectors(geometry, track)))
            return 0;
        any |= entry;
    }
    return any != 0;
}

LONG FindBamLayout(const struct DiskGeometry *geometry, const UBYTE *bam)
{
    if (BamAreaQualifies(geometry, bam, BAM_SPEEDDOS))
        return BAM_SPEEDDOS;
    if (BamAreaQualifies(geometry, bam, BAM_DOLPHINDOS))
        return BAM_DOLPHINDOS;
    return BAM_PLAIN;
}

static LONG CountBits(ULONG word)
{
    LONG count = 0;
    for (; word != 0; word &= word - 1)
        count++;
    return count;
}

// The track's entry in the disk's layout: 0 (no free sector) for a track
// without one.
static ULONG EntryOf(LONG track)
{
    ULONG offset = BamEntryOffset(hs.bamLayout, track);
    return offset && SectorsOnTrack(track) ? GetEntryAt(hs.bam, offset) : 0;
}

// Only for a track EntryOf found an entry for.
static VOID SetEntry(LONG track, ULONG entry)
{
    PutEntryAt(hs.bam, BamEntryOffset(hs.bamLayout, track), entry);
}

VOID RecountBam(VOID)
{
    hs.bamLayout = FindBamLayout(hs.geometry, hs.bam);
    // The stored counts are never trusted: bits for sectors a track does not
    // have are dropped and the count is taken from what remains.
    for (LONG track = 1; track <= hs.geometry->geo_Tracks; track++) {
        if (BamEntryOffset(hs.bamLayout, track) == 0)
            continue;
        ULONG bits = EntryOf(track) & ValidSectorMask(track);
        SetEntry(track, (ULONG)CountBits(bits) << 24 | bits);
    }
}

LONG AllocOnTrack(LONG track, LONG start)
{
    LONG sectors = SectorsOnTrack(track);
    if (sectors == 0)
        return -1;
    ULONG entry = EntryOf(track);
    if ((entry >> 24) == 0)
        return -1;
    ULONG s = (ULONG)start;
    for (LONG tries = 0; tries < sectors; tries++, s++) {
        s %= (ULONG)sectors;
        ULONG mask = SectorMask((LONG)s);
        if (entry & mask) {
            SetEntry(track, (entry & ~mask) - BAM_COUNT_ONE);
            return (LONG)s;
        }
    }
    // A count that claims free sectors over an empty bitmap: the next mount's
    // recount repairs it.
    return -1;
}

UWORD AllocSector(LONG track, LONG sector)
{
    return AllocSectorStep(track, sector, hs.interleave);
}

UWORD AllocSectorStep(LONG track, LONG sector, LONG interleave)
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
        LONG start = t == track ? (LONG)((ULONG)(sector + interleave) & 0xFF) : interleave;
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
        if (t == hs.geometry->geo_Tracks + 1) {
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
    if (sector >= (ULONG)SectorsOnTrack((LONG)track))
        return 0;
    ULONG entry = EntryOf((LONG)track);
    ULONG mask = SectorMask((LONG)sector);
    if (!(entry & mask))
        return 0;
    SetEntry((LONG)track, (entry & ~mask) - BAM_COUNT_ONE);
    return 1;
}

VOID FreeSector(ULONG track, ULONG sector)
{
    // SectorsOnTrack is 0 for a track the disk does not have, so a link off
    // the disk frees nothing.
    if (sector >= (ULONG)SectorsOnTrack((LONG)track) || BamEntryOffset(hs.bamLayout, (LONG)track) == 0)
        return;
    ULONG entry = EntryOf((LONG)track);
    ULONG mask = SectorMask((LONG)sector);
    // A sector that is free already (a damaged disk: a chain through a free
    // sector, or two files sharing one) keeps the count as it is, so the
    // count and the bitmap stay in agreement.
    if (entry & mask)
        return;
    SetEntry((LONG)track, (entry | mask) + BAM_COUNT_ONE);
}

UWORD UsedBlocks(VOID)
{
    if (hs.curVolume == NULL)
        return hs.geometry->geo_Blocks;
    // Track 18 is left out, so its sectors always count as used.
    ULONG freeBlocks = 0;
    for (LONG track = 1; track <= hs.geometry->geo_Tracks; track++) {
        if (track != BAM_TRACK)
            freeBlocks += EntryOf(track) >> 24;
    }
    return (UWORD)(hs.geometry->geo_Blocks - freeBlocks);
}
