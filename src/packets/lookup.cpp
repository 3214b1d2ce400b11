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

LONG WalkChain(LONG index, struct OpenFile *openFile)
{
    const struct DirEntry *entry = &hs.dirTable[index];
    if (entry->dir_Name[0] == PETSCII_PAD || !IsFileType(entry->dir_Type))
        return 0;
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
    strncpy(hs.nameBuf, colon ? colon + 1 : text, NAME_CHARS);
    hs.nameBuf[NAME_CHARS] = 0;
    return 0;
}

BPTR ResolveObject(SIPTR *errorOut, BSTR name, LONG access, struct OpenFile *openFile, LONG allowRoot)
{
    if (LONG code = TakeObjectName(name)) {
        *errorOut = code;
        return 0;
    }

    if (hs.nameBuf[0] == 0) {
        if (!allowRoot) {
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
    char entryName[NAME_CHARS + 1];
    LONG brokenMatch = 0;
    // The disk keeps names apart that differ only in letter case (ab and
    // AB): the name as given finds its own entry first, and only a name
    // that no entry holds exactly finds the first one alike regardless of
    // case.
    for (LONG exact = 1; exact >= 0 && !brokenMatch; exact--) {
        for (LONG i = 0; i < hs.entryCount; i++) {
            if (!IsFileType(hs.dirTable[i].dir_Type))
                continue;
            PetsciiToAscii(entryName, hs.dirTable[i].dir_Name, NAME_CHARS);
            if (exact ? strcmp(entryName, hs.nameBuf) != 0
                      : Stricmp((CONST_STRPTR)entryName, (CONST_STRPTR)hs.nameBuf) != 0)
                continue;
            // An entry whose chain cannot be followed cannot be opened; a
            // later entry of the same name (one created past it) can, but
            // an entry that differs in case does not stand in for it.
            if (!WalkChain(i, openFile)) {
                brokenMatch = 1;
                continue;
            }
            if (!LockAllowed(openFile->of_CurTrack, openFile->of_CurSector, access)) {
                *errorOut = ERROR_OBJECT_IN_USE;
                return 0;
            }
            *errorOut = ERROR_NO_FREE_STORE;
            openFile->of_Lock = MakeLock(openFile->of_CurTrack * 256 + openFile->of_CurSector, access);
            return openFile->of_Lock;
        }
    }

    if (brokenMatch)
        return 0; // it still hides a virtual file of its name
    openFile->of_DirIndex = DIR_INDEX_VIRTUAL;
    if (Stricmp((CONST_STRPTR)hs.nameBuf, (CONST_STRPTR) "Disk.info") == 0)
        return LockVirtual(errorOut, KEY_ICON, access, openFile, hs.iconSize);
    if (hs.nameBuf[0] != '$')
        return 0;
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
    return 0;
}
