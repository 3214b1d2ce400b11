// Following sector chains. Every walk of a file's chain or of the directory
// goes through here, so there is one rule for what cannot be followed: a
// sector that cannot be read, a link that names no sector of the disk, and
// a link back to a sector the walk has already been through.
#include <string.h>

#include "disk.h"
#include "disk_format.h"
#include "format.h"

LONG FollowLink(const UBYTE *data, UBYTE *track, UBYTE *sector)
{
    if (data[CHAIN_LINK_TRACK] == CHAIN_END_TRACK)
        return CHAIN_END;
    if (BlockOf(data[CHAIN_LINK_TRACK], data[CHAIN_LINK_SECTOR]) < 0)
        return CHAIN_BROKEN;
    *track = data[CHAIN_LINK_TRACK];
    *sector = data[CHAIN_LINK_SECTOR];
    return CHAIN_SECTOR;
}

// Reads the sector and makes it the current one, unless the walk has been
// there before.
static LONG EnterSector(struct ChainWalk *walk, ULONG track, ULONG sector)
{
    LONG block = BlockOf(track, sector);
    if (block < 0)
        return CHAIN_BROKEN;
    UBYTE bit = (UBYTE)(1 << (block % 8));
    if (walk->cw_Seen[block / 8] & bit)
        return CHAIN_LOOP;
    UBYTE *data = ReadTS(track, sector);
    if (!data)
        return CHAIN_BROKEN;
    walk->cw_Seen[block / 8] |= bit;
    walk->cw_Data = data;
    walk->cw_Track = (UBYTE)track;
    walk->cw_Sector = (UBYTE)sector;
    return CHAIN_SECTOR;
}

LONG StartChain(struct ChainWalk *walk, ULONG track, ULONG sector)
{
    memset(walk, 0, sizeof *walk);
    return EnterSector(walk, track, sector);
}

LONG NextInChain(struct ChainWalk *walk)
{
    UBYTE track, sector;
    LONG step = FollowLink(walk->cw_Data, &track, &sector);
    if (step != CHAIN_SECTOR)
        return step;
    step = EnterSector(walk, track, sector);
    if (step == CHAIN_SECTOR)
        walk->cw_Count++;
    return step;
}
