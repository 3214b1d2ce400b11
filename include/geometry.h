/* Drive geometries: how a drive's tracks and sectors are numbered into
   blocks, and the .d64 image sizes of its disks. Plain data that the
   handler and its clients share. */
#ifndef TARNEX_GEOMETRY_H
#define TARNEX_GEOMETRY_H

#include <exec/types.h>

/* A zone is a run of tracks with one sector count; the blocks of a disk
   follow each other from track 1 sector 0 on. A TrackSector is
   track * 256 + sector; 0 means none. */
struct GeometryZone {
    UBYTE gz_FirstTrack;
    UBYTE gz_LastTrack;
    UBYTE gz_Sectors;
    UWORD gz_FirstBlock;
};

struct DiskGeometry {
    UBYTE geo_Tracks;
    UWORD geo_Blocks; /* at most MAX_BLOCKS */
    const struct GeometryZone *geo_Zones;
    UBYTE geo_ZoneCount;
};

/* The 1541's 35 tracks (683 blocks), and the 40 that SpeedDOS, DolphinDOS
   and copies of protected disks use (tracks 36-40 of 17 sectors, 768). */
extern const struct DiskGeometry Geometry1541;
extern const struct DiskGeometry Geometry1541Tracks40;

/* Every geometry, smallest first: index 0, 1, ... until NULL. */
const struct DiskGeometry *GeometryAt(ULONG index);
/* The geometry of so many tracks, or of so many blocks; NULL for none. */
const struct DiskGeometry *GeometryOfTracks(ULONG tracks);
const struct DiskGeometry *GeometryOfBlocks(ULONG blocks);
/* A .d64 image holds every block, then optionally one error code per
   block: the geometry of an image of `size` bytes, NULL for none, and
   whether it has the table (withErrors may be NULL). */
const struct DiskGeometry *GeometryOfImageSize(ULONG size, LONG *withErrors);
ULONG GeometryImageSize(const struct DiskGeometry *geometry, LONG withErrors);

LONG GeometrySectors(const struct DiskGeometry *geometry, LONG track);           /* 0: no such track */
LONG GeometryBlockOf(const struct DiskGeometry *geometry, ULONG track, ULONG sector); /* -1: no such pair */
UWORD GeometryTrackSector(const struct DiskGeometry *geometry, LONG block);      /* 0: no such block */

#endif
