/* One record for every volume the handler knows: the one in the drive and
   every removed one on which locks are outstanding. */
#ifndef TARNEX_VOLUME_RECORD_H
#define TARNEX_VOLUME_RECORD_H

#include <stddef.h>
#include <exec/types.h>
#include <dos/dosextens.h>
#include "constants.h"

struct VolumeRecord {
    struct VolumeRecord *vr_Succ; /* a MinNode in volumeList */
    struct VolumeRecord *vr_Pred;
    struct DosList *vr_DosList;
    IPTR vr_LockList;             /* newest FileLock, 0 for none */
    /* BSTR: length, the host name, NUL; two bytes more keep the fields after
       it on 4-byte boundaries, so that the record is laid out alike on every
       target whatever its alignment rules */
    UBYTE vr_Name[HOST_NAME_CHARS + 4];
    ULONG vr_ListingLen;
    char vr_Listing[LISTING_SIZE];
};

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(struct VolumeRecord) == 8968, "VolumeRecord is 8968 bytes on the 32-bit target");
static_assert(offsetof(struct VolumeRecord, vr_ListingLen) == 68, "the listing's length at 68 on the 32-bit target");
#endif

#endif
