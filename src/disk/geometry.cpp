// Disk geometry: the zones of the 1541's tracks and the mapping between
// track and sector pairs and the flat block numbers of the device, the cache
// and $d64.
#include "disk.h"
#include "constants.h"
#include "handler_state.h"

// Tracks 36-40 continue the last zone: the drive writes them at the speed
// of tracks 31-35.
static const struct GeometryZone Zones1541[] = {
    {1, 17, 21, 0},
    {18, 24, 19, 357},
    {25, 30, 18, 490},
    {31, 35, 17, 598},
};
// Each zone starts where the one before it ends: 17 * 21 = 357, 357 + 7 * 19 = 490, 490 + 6 * 18 =
// 598. Ten tracks of 17 then end at 768, the geo_Blocks below. The other rows match the 35-track
// table, so blocks 0-682 have the same track and sector in both.
static const struct GeometryZone Zones1541Tracks40[] = {
    {1, 17, 21, 0},
    {18, 24, 19, 357},
    {25, 30, 18, 490},
    {31, 40, 17, 598},
};

const struct DiskGeometry Geometry1541 = {35, 683, Zones1541, sizeof(Zones1541) / sizeof(Zones1541[0])};
const struct DiskGeometry Geometry1541Tracks40 = {40, 768, Zones1541Tracks40,
                                                  sizeof(Zones1541Tracks40) / sizeof(Zones1541Tracks40[0])};

static const struct DiskGeometry *const Geometries[] = {&Geometry1541, &Geometry1541Tracks40};

#define GEOMETRY_COUNT (sizeof(Geometries) / sizeof(Geometries[0]))

const struct DiskGeometry *GeometryAt(ULONG index)
{
    return index < GEOMETRY_COUNT ? Geometries[index] : NULL;
}

const struct DiskGeometry *GeometryOfTracks(ULONG tracks)
{
    for (ULONG g = 0; g < GEOMETRY_COUNT; g++)
        if (Geometries[g]->geo_Tracks == tracks)
            return Geometries[g];
    return NULL;
}

const struct DiskGeometry *GeometryOfBlocks(ULONG blocks)
{
    for (ULONG g = 0; g < GEOMETRY_COUNT; g++)
        if (Geometries[g]->geo_Blocks == blocks)
            return Geometries[g];
    return NULL;
}

ULONG GeometryImageSize(const struct DiskGeometry *geometry, LONG withErrors)
{
    // An image with errors carries one more byte for each block: 683 * 257 = 175531 against 683 *
    // 256 = 174848.
    return (ULONG)geometry->geo_Blocks * (withErrors ? BLOCK_SIZE + 1 : BLOCK_SIZE);
}

const struct DiskGeometry *GeometryOfImageSize(ULONG size, LONG *withErrors)
{
    for (ULONG g = 0; g < GEOMETRY_COUNT; g++)
        for (LONG errors = 0; errors <= 1; errors++)
            if (GeometryImageSize(Geometries[g], errors) == size) {
                // Written only on a match, so the caller's variable keeps its old value when NULL
                // is returned.
                if (withErrors)
                    *withErrors = errors;
                return Geometries[g];
            }
    return NULL;
}

LONG GeometrySectors(const struct DiskGeometry *geometry, LONG track)
{
    for (ULONG z = 0; z < geometry->geo_ZoneCount; z++) {
        const struct GeometryZone *zone = &geometry->geo_Zones[z];
        if (track >= zone->gz_FirstTrack && track <= zone->gz_LastTrack)
            return zone->gz_Sectors;
    }
    // The BAM code takes 0 to mean that the disk has no such track.
    return 0;
}

LONG GeometryBlockOf(const struct DiskGeometry *geometry, ULONG track, ULONG sector)
{
    // Unsigned, so a negative track or sector is a huge number and fails here.
    for (ULONG z = 0; z < geometry->geo_ZoneCount; z++) {
        const struct GeometryZone *zone = &geometry->geo_Zones[z];
        if (track >= zone->gz_FirstTrack && track <= zone->gz_LastTrack) {
            // Without this check sector 21 of track 1 would come out as block 21, which is sector
            // 0 of track 2.
            if (sector >= zone->gz_Sectors)
                return -1;
            // Track 20, sector 3: 357 + 2 * 19 + 3 = 398.
            return zone->gz_FirstBlock + (LONG)(track - zone->gz_FirstTrack) * zone->gz_Sectors + (LONG)sector;
        }
    }
    return -1;
}

UWORD GeometryTrackSector(const struct DiskGeometry *geometry, LONG block)
{
    // Tracks count from 1, so 0 is no sector's value. The check also keeps the loop below inside
    // the table: the first zone starts at block 0, which stops it for any block not negative.
    if (block < 0 || block >= geometry->geo_Blocks)
        return 0;
    // The zone table read backwards: the last zone starting at or below block.
    ULONG z = geometry->geo_ZoneCount - 1;
    while (geometry->geo_Zones[z].gz_FirstBlock > block)
        z--;
    const struct GeometryZone *zone = &geometry->geo_Zones[z];
    LONG offset = block - zone->gz_FirstBlock;
    LONG track = zone->gz_FirstTrack + offset / zone->gz_Sectors;
    LONG sector = offset % zone->gz_Sectors;
    // Track in the high byte, sector in the low one. Block 398 is 41 into its zone: 41 / 19 = 2
    // gives track 20, the remainder is sector 3, and the result is 5123.
    return (UWORD)(track * 256 + sector);
}

LONG SectorsOnTrack(LONG track)
{
    return GeometrySectors(hs.geometry, track);
}

LONG BlockOf(ULONG track, ULONG sector)
{
    // The answer holds for the current disk only, since RefreshDiskState sets hs.geometry anew.
    return GeometryBlockOf(hs.geometry, track, sector);
}

UWORD TrackSectorOf(LONG block)
{
    return GeometryTrackSector(hs.geometry, block);
}

ULONG DiskSize(VOID)
{
    return GeometryImageSize(hs.geometry, 0);
}
