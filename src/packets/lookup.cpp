// Object lookup: a name becomes the root, a file of the directory table or
// one of the virtual files, held through a new lock.
#include <string.h>

#include <proto/exec.h>
#include <proto/utility.h>

#include "disk.h"
#include "disk_format.h"
#include "format.h"
#include "handler_state.h"
#include "packets.h"
#include "volume.h"

LONG NoVolumeError(VOID)
{
    return hs.diskPresent ? ERROR_NOT_A_DOS_DISK : ERROR_NO_DISK;
}

// Follows the chain of slot index to its end: 1 with its facts in
// openFile, 0 with openFile untouched.
static LONG FollowEntry(LONG index, struct OpenFile *openFile)
{
    const struct DirEntry *entry = &hs.dirTable[index];
    struct ChainWalk walk;
    LONG step = StartChain(&walk, entry->dir_FirstTrack, entry->dir_FirstSector);
    while (step == CHAIN_SECTOR)
        step = NextInChain(&walk);
    if (step != CHAIN_END)
        return 0;
    ULONG size = (ULONG)walk.cw_Count * DATA_PER_SECTOR + (ULONG)LastSectorBytes(walk.cw_Data[CHAIN_LINK_SECTOR]);
    openFile->of_Size = size;
    openFile->of_StartSize = size;
    openFile->of_Blocks = (UWORD)(walk.cw_Count + 1);
    openFile->of_CurTrack = entry->dir_FirstTrack;
    openFile->of_FirstTrack = entry->dir_FirstTrack;
    openFile->of_CurSector = entry->dir_FirstSector;
    openFile->of_FirstSector = entry->dir_FirstSector;
    openFile->of_DirIndex = (UBYTE)index;
    return 1;
}

LONG WalkChain(LONG index, struct OpenFile *openFile)
{
    const struct DirEntry *entry = &hs.dirTable[index];
    if (entry->dir_Name[0] == PETSCII_PAD || !IsFileType(entry->dir_Type))
        return 0;
    return FollowEntry(index, openFile);
}

LONG WalkDelEntry(LONG index, struct OpenFile *openFile)
{
    const struct DirEntry *entry = &hs.dirTable[index];
    if (entry->dir_Name[0] == PETSCII_PAD || !IsDelEntry(entry->dir_Type))
        return 0;
    memset(openFile, 0, sizeof *openFile);
    openFile->of_DirIndex = (UBYTE)index;
    // Art entries point anywhere (at the BAM, at a file's first sector)
    // with a block count of 0: only a counted chain is the entry's own data.
    if (entry->dir_BlocksLo | entry->dir_BlocksHi)
        FollowEntry(index, openFile);
    return 1;
}

static BPTR LockVirtual(SIPTR *errorOut, LONG key, LONG access, struct OpenFile *openFile, ULONG size)
{
    *errorOut = ERROR_NO_FREE_STORE;
    BPTR lock = MakeLock(key, access);
    openFile->of_Lock = lock;
    openFile->of_Size = size;
    openFile->of_StartSize = size;
    return lock;
}

LONG TakeObjectName(BSTR name)
{
    char text[256];
    text[0] = 0;
    if (name) {
        const UBYTE *b = (const UBYTE *)BADDR(name);
        memcpy(text, b + 1, b[0]);
        text[b[0]] = 0;
    }
    if (strchr(text, '/'))
        return ERROR_INVALID_COMPONENT_NAME;
    // A volume or device prefix is dropped; the rest is cut to a disk name.
    const char *colon = strchr(text, ':');
    const char *rest = colon ? colon + 1 : text;
    LONG length = HostNameBytes(rest, NAME_CHARS);
    memcpy(hs.nameBuf, rest, length);
    hs.nameBuf[length] = 0;
    return 0;
}

// Whether the entry's name is the looked-up name: exactly, or (exact 0)
// regardless of case.
static LONG NameMatches(LONG index, LONG exact)
{
    char entryName[HOST_NAME_CHARS + 1];
    PetsciiToAscii(entryName, hs.dirTable[index].dir_Name, NAME_CHARS);
    return SameHostName(entryName, hs.nameBuf, !exact);
}

static BPTR LockEntry(SIPTR *errorOut, LONG key, LONG access, struct OpenFile *openFile)
{
    if (!LockAllowed(key, access)) {
        *errorOut = ERROR_OBJECT_IN_USE;
        return 0;
    }
    *errorOut = ERROR_NO_FREE_STORE;
    openFile->of_Lock = MakeLock(key, access);
    return openFile->of_Lock;
}

// A DEL entry of the name, exact before alike, after every file and
// virtual file: the art drawn with them never hides what a name found
// before they could be looked up.
static BPTR ResolveDelEntry(SIPTR *errorOut, LONG access, struct OpenFile *openFile)
{
    for (LONG exact = 1; exact >= 0; exact--)
        for (LONG i = 0; i < hs.entryCount; i++)
            if (IsDelEntry(hs.dirTable[i].dir_Type) && NameMatches(i, exact) && WalkDelEntry(i, openFile))
                return LockEntry(errorOut, KEY_ENTRY | i, access, openFile);
    *errorOut = ERROR_OBJECT_NOT_FOUND;
    return 0;
}

BPTR ResolveObject(SIPTR *errorOut, BSTR name, LONG access, struct OpenFile *openFile, LONG lookup)
{
    if (LONG code = TakeObjectName(name)) {
        *errorOut = code;
        return 0;
    }

    if (hs.nameBuf[0] == 0) {
        if (!(lookup & LOOKUP_ROOT)) {
            *errorOut = ERROR_OBJECT_WRONG_TYPE;
            return 0;
        }
        if (access == EXCLUSIVE_LOCK) {
            *errorOut = ERROR_OBJECT_IN_USE;
            return 0;
        }
        *errorOut = ERROR_NO_FREE_STORE;
        return MakeLock(KEY_ROOT, access);
    }

    *errorOut = ERROR_OBJECT_NOT_FOUND;
    LONG brokenMatch = 0;
    // The disk keeps names apart that differ only in letter case (ab and
    // AB): the name as given finds its own entry first, and only a name
    // that no entry holds exactly finds the first one alike regardless of
    // case.
    for (LONG exact = 1; exact >= 0 && !brokenMatch; exact--) {
        for (LONG i = 0; i < hs.entryCount; i++) {
            if (!IsFileType(hs.dirTable[i].dir_Type) || !NameMatches(i, exact))
                continue;
            // An entry whose chain cannot be followed cannot be opened; a
            // later entry of the same name (one created past it) can, but
            // an entry that differs in case does not stand in for it.
            if (!WalkChain(i, openFile)) {
                brokenMatch = 1;
                continue;
            }
            return LockEntry(errorOut, openFile->of_CurTrack * 256 + openFile->of_CurSector, access, openFile);
        }
    }

    if (brokenMatch)
        return 0; // it still hides a virtual file of its name
    openFile->of_DirIndex = DIR_INDEX_VIRTUAL;
    if (Stricmp((CONST_STRPTR)hs.nameBuf, (CONST_STRPTR) "Disk.info") == 0)
        return LockVirtual(errorOut, KEY_ICON, access, openFile, hs.iconSize);
    if (hs.nameBuf[0] == '$') {
        if (Stricmp((CONST_STRPTR)hs.nameBuf, (CONST_STRPTR) "$") == 0)
            return LockVirtual(errorOut, KEY_LISTING, access, openFile, hs.curVolume->vr_ListingLen);
        if (Stricmp((CONST_STRPTR)hs.nameBuf, (CONST_STRPTR) "$d64") == 0)
            return LockVirtual(errorOut, KEY_IMAGE, access, openFile, DiskSize());
        if (Stricmp((CONST_STRPTR)hs.nameBuf, (CONST_STRPTR) "$opt") == 0) {
            if (hs.readOnly) {
                *errorOut = ERROR_DISK_WRITE_PROTECTED;
                return 0;
            }
            BPTR lock = LockVirtual(errorOut, KEY_OPTIMIZE, access, openFile, 0);
            CompactDirectory();
            ScheduleDirWrite();
            return lock;
        }
    }
    return lookup & LOOKUP_DEL ? ResolveDelEntry(errorOut, access, openFile) : 0;
}
