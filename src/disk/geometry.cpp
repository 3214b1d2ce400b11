// Disk geometry: the four zones of the 1541 and the mapping between track and
// sector pairs and the flat block numbers of the device, the cache and $d64.
#include "disk.h"
#include "constants.h"

// One row per zone: its first and last track, its sectors per track and the
// block of its first track's sector 0.
struct Zone {
    UBYTE z_FirstTrack;
    UBYTE z_LastTrack;
    UBYTE z_Sectors;
    UWORD z_FirstBlock;
};

static const struct Zone Zones[] = {
    {1, 17, 21, 0},
    {18, 24, 19, 357},
    {25, 30, 18, 490},
    {31, 35, 17, 598},
};

#define ZONE_COUNT (sizeof(Zones) / sizeof(Zones[0]))

LONG SectorsOnTrack(LONG track)
{
    for (ULONG z = 0; z < ZONE_COUNT; z++) {
        if (track >= Zones[z].z_FirstTrack && track <= Zones[z].z_LastTrack)
            return Zones[z].z_Sectors;
    }
    return 0;
}

LONG BlockOf(ULONG track, ULONG sector)
{
    // Unsigned, so a negative track or sector is a huge number and fails here.
    for (ULONG z = 0; z < ZONE_COUNT; z++) {
        const struct Zone *zone = &Zones[z];
        if (track >= zone->z_FirstTrack && track <= zone->z_LastTrack) {
            if (sector >= zone->z_Sectors)
                return -1;
            return zone->z_FirstBlock + (LONG)(track - zone->z_FirstTrack) * zone->z_Sectors + (LONG)sector;
        }
    }
    return -1;
}

UWORD TrackSectorOf(LONG block)
{
    if (block < 0 || block >= NUM_BLOCKS)
        return 0;
    // The zone table read backwards: the last zone starting at or below block.
    ULONG z = ZONE_COUNT - 1;
    while (Zones[z].z_FirstBlock > block)
        z--;
    LONG offset = block - Zones[z].z_FirstBlock;
    LONG track = Zones[z].z_FirstTrack + offset / Zones[z].z_Sectors;
    LONG sector = offset % Zones[z].z_Sectors;
    return (UWORD)(track * 256 + sector);
}
