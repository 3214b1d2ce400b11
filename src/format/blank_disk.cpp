// A blank disk: the two sectors a quick format writes.
#include "disk_format.h"
#include "format.h"
#include "handler_state.h"

#include <string.h>

VOID FillBamTemplate(UBYTE *bam, const char *name)
{
    struct BamBlock *b = (struct BamBlock *)bam;

    memset(bam, 0, BLOCK_SIZE);
    b->bam_DirTrack = DIR_TRACK;
    b->bam_DirSector = DIR_SECTOR;
    b->bam_Version = BAM_VERSION;

    // Every sector of every track free; track 18 keeps the BAM and the
    // first directory sector. A 40-track disk is made as SpeedDOS makes it.
    LONG layout = hs.geometry->geo_Tracks > BAM_ENTRY_TRACKS ? BAM_SPEEDDOS : BAM_PLAIN;
    for (LONG track = 1; track <= hs.geometry->geo_Tracks; track++)
        PutEntryAt(bam, BamEntryOffset(layout, track), (ULONG)SectorsOnTrack(track) << 24 | ValidSectorMask(track));
    PutTrackEntry(bam, BAM_TRACK, TRACK18_FORMATTED_ENTRY);

    AsciiToPetscii(b->bam_DiskName, name, sizeof(b->bam_DiskName));
    memset(b->bam_Fill160, PETSCII_PAD, sizeof(b->bam_Fill160));
    b->bam_DiskId[0] = 0x59; // "YY"
    b->bam_DiskId[1] = 0x59;
    b->bam_Fill164 = PETSCII_PAD;
    b->bam_DosType[0] = 0x32; // "2A"
    b->bam_DosType[1] = 0x41;
    memset(b->bam_Fill167, PETSCII_PAD, sizeof(b->bam_Fill167));
}

VOID FillEmptyDirSector(UBYTE *sector)
{
    memset(sector, 0, BLOCK_SIZE);
    sector[CHAIN_LINK_TRACK] = CHAIN_END_TRACK;
    sector[CHAIN_LINK_SECTOR] = DIR_END_SECTOR;
}
