// The startup string: options into the handler's configuration and the
// FileSysStartupMsg that describes the drive's geometry; the icon file.
#include <string.h>

#include <proto/exec.h>
#include <proto/dos.h>

#include "handler.h"
#include "handler_state.h"
#include "startup.h"

static const char StartupTemplate[] = "D=DEVICE/A,U=UNIT/N/A,F=FLAGS/N,NS=NOAUTOSCAN/S,I=INTERLEAVE/N,ICON/K,T=TRACKS/N";

#define DEFAULT_OPEN_FLAGS 16

// The drive as one track of one cylinder holding every block, so that DOS
// never splits a transfer by tracks.
static VOID FillEnvec(struct DosEnvec *de, const struct DiskGeometry *geometry)
{
    de->de_TableSize = 19;
    de->de_SizeBlock = BLOCK_SIZE / 4;
    de->de_Surfaces = 1;
    de->de_SectorPerBlock = 1;
    de->de_BlocksPerTrack = geometry->geo_Blocks;
    de->de_Reserved = 1;
    de->de_LowCyl = 0;
    de->de_HighCyl = 0;
    de->de_NumBuffers = geometry->geo_Blocks;
    de->de_MaxTransfer = GeometryImageSize(geometry, 0);
    de->de_Mask = 0x7FFFFFFE;
    de->de_DosType = 0x444F5300;
}

LONG ParseStartup(BPTR startup)
{
    if (!startup)
        return 0;

    // Room for 255 characters, the newline ReadArgs ends a line with, a NUL.
    char buffer[257];
    const UBYTE *text = (const UBYTE *)BADDR(startup);
    ULONG length = text[0];
    CopyMem(text + 1, buffer, length);
    buffer[length] = '\n';
    buffer[length + 1] = 0;
    // A quote cannot group words here: it counts as a blank.
    for (ULONG i = 0; i < length; i++)
        if (buffer[i] == '"')
            buffer[i] = ' ';

    struct RDArgs *rdargs = (struct RDArgs *)AllocDosObject(DOS_RDARGS, NULL);
    if (!rdargs)
        return 0;
    rdargs->RDA_Source.CS_Buffer = buffer;
    rdargs->RDA_Source.CS_Length = (LONG)strlen(buffer);
    rdargs->RDA_Source.CS_CurChr = 0;
    rdargs->RDA_Flags |= RDAF_NOPROMPT;
    // Parsed into a local array first, so that a failed start leaves no
    // pointers into freed memory behind.
    IPTR args[ARG_COUNT] = {};
    if (!ReadArgs(StartupTemplate, args, rdargs)) {
        FreeDosObject(DOS_RDARGS, rdargs);
        return 0;
    }
    // The source buffer lives on this stack; the parsed strings do not.
    rdargs->RDA_Source.CS_Buffer = NULL;
    // A drive of tracks no geometry has is a mistake in the mount entry.
    const struct DiskGeometry *geometry =
        args[ARG_TRACKS] ? GeometryOfTracks((ULONG) * (const LONG *)args[ARG_TRACKS]) : &Geometry1541;
    if (!geometry) {
        FreeArgs(rdargs);
        FreeDosObject(DOS_RDARGS, rdargs);
        return 0;
    }

    const char *device = (const char *)args[ARG_DEVICE];
    ULONG deviceLength = (ULONG)strlen(device);
    struct FileSysStartupMsg *fssm = (struct FileSysStartupMsg *)AllocVec(sizeof(struct FileSysStartupMsg), MEMF_ANY);
    struct DosEnvec *envec = fssm ? (struct DosEnvec *)AllocVec(sizeof(struct DosEnvec), MEMF_CLEAR) : NULL;
    UBYTE *name = envec ? (UBYTE *)AllocVec(deviceLength + 2, MEMF_ANY) : NULL;
    if (!name) {
        FreeVec(envec);
        FreeVec(fssm);
        FreeArgs(rdargs);
        FreeDosObject(DOS_RDARGS, rdargs);
        return 0;
    }

    name[0] = (UBYTE)deviceLength;
    CopyMem(device, name + 1, deviceLength + 1);
    FillEnvec(envec, geometry);
    fssm->fssm_Unit = (ULONG) * (const LONG *)args[ARG_UNIT];
    fssm->fssm_Device = MKBADDR(name);
    fssm->fssm_Environ = MKBADDR(envec);
    fssm->fssm_Flags = args[ARG_FLAGS] ? (ULONG) * (const LONG *)args[ARG_FLAGS] : DEFAULT_OPEN_FLAGS;

    if (args[ARG_NOAUTOSCAN])
        hs.autoScan = 0;
    if (args[ARG_INTERLEAVE]) {
        LONG interleave = *(const LONG *)args[ARG_INTERLEAVE];
        if (interleave > 0)
            hs.interleave = (UBYTE)(interleave & 0xFF);
    }

    hs.driveGeometry = geometry;
    CopyMem(args, hs.startupArgs, sizeof args);
    hs.fssm = fssm;
    hs.rdArgs = rdargs;
    return 1;
}

VOID LoadIconFile(VOID)
{
    const char *path = (const char *)hs.startupArgs[ARG_ICON];
    if (!path)
        return;
    BPTR file = Open(path, MODE_OLDFILE);
    if (!file)
        return;

    struct FileInfoBlock *fib = (struct FileInfoBlock *)AllocDosObject(DOS_FIB, NULL);
    if (!fib || !ExamineFH(file, fib)) {
        if (fib)
            FreeDosObject(DOS_FIB, fib);
        Close(file);
        return;
    }
    ULONG size = (ULONG)fib->fib_Size;
    FreeDosObject(DOS_FIB, fib);

    // An empty file gets no buffer (AllocVec of 0 fails): the built-in stays.
    UBYTE *buffer = (UBYTE *)AllocVec(size, MEMF_ANY);
    if (buffer && Read(file, buffer, (LONG)size) != (LONG)size) {
        FreeVec(buffer);
        buffer = NULL;
    }
    Close(file);
    if (buffer) {
        hs.iconData = buffer;
        hs.iconSize = size;
    }
}
