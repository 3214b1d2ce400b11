// The text of the virtual file $: the disk's directory laid out like the
// 1541's own listing, composed ahead of time into the volume record.
#include <proto/utility.h>

#include "disk_format.h"
#include "format.h"
#include "handler_state.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// Letters of type t are at t, t + 5 and t + 10.
static const char TypeLetters[] = "DSPUREERSELQGRLh@@?\\?\\qrhu";

static VOID PutLetters(char *text, LONG t)
{
    text[0] = TypeLetters[t];
    text[1] = TypeLetters[t + 5];
    text[2] = TypeLetters[t + 10];
}

VOID TypeName(UBYTE type, char *text)
{
    if (!(type & TYPE_CLOSED))
        *text++ = '*';
    PutLetters(text, TypeIndex(type));
    text[3] = 0;
}

LONG TypeOfName(const char *name)
{
    char letters[4] = {};
    for (LONG t = TYPE_DEL; t <= TYPE_REL; t++) {
        PutLetters(letters, t);
        if (Stricmp((CONST_STRPTR)letters, (CONST_STRPTR)name) == 0)
            return t;
    }
    return -1;
}

// Appends formatted text, never past the buffer: the text stops short of
// LISTING_SIZE - 1 characters, leaving room for the NUL.
__attribute__((format(printf, 3, 4))) static VOID Append(struct VolumeRecord *volume, ULONG *length, const char *format, ...)
{
    if (*length >= LISTING_SIZE - 1)
        return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(volume->vr_Listing + *length, LISTING_SIZE - *length, format, args);
    va_end(args);
    if (n > 0)
        *length = *length + (ULONG)n < LISTING_SIZE - 1 ? *length + (ULONG)n : LISTING_SIZE - 1;
}

VOID BuildListing(struct VolumeRecord *volume)
{
    const struct BamBlock *bam = (const struct BamBlock *)hs.bam;
    ULONG length = 0;

    // The ID field: up to five bytes from the ID on, stopping at the first
    // 0xA0; on a standard BAM, the ID, a blank and the DOS type. An ID of
    // fewer than two characters ends the string before the DOS type.
    char idField[NAME_ESCAPE_CHARS * 5 + 1] = {};
    if (bam->bam_Fill164 != PETSCII_PAD) {
        PetsciiToAscii(idField, bam->bam_DiskId, 5);
    } else {
        PetsciiToAscii(idField, bam->bam_DiskId, 2);
        if (bam->bam_DiskId[0] != PETSCII_PAD && bam->bam_DiskId[1] != PETSCII_PAD) {
            size_t at = strlen(idField);
            idField[at] = ' ';
            PetsciiToAscii(idField + at + 1, bam->bam_DosType, 2);
        }
    }

    // The name is a BSTR of at most HOST_NAME_CHARS followed by a NUL.
    LONG nameLength = volume->vr_Name[0] < HOST_NAME_CHARS ? volume->vr_Name[0] : HOST_NAME_CHARS;
    Append(volume, &length, "0 \x1b[7m\"%-16.*s\" %-5s\x1b[0m\n", (int)nameLength,
           (const char *)volume->vr_Name + 1, idField);

    LONG entries = hs.entryCount < DIR_SLOTS ? hs.entryCount : DIR_SLOTS;
    for (LONG i = 0; i < entries; i++) {
        const struct DirEntry *entry = &hs.dirTable[i];
        if (IsEmptySlot(entry->dir_Type))
            continue;
        char name[HOST_NAME_CHARS + 1];
        PetsciiToAscii(name, entry->dir_Name, NAME_CHARS);
        char letters[4];
        PutLetters(letters, TypeIndex(entry->dir_Type));
        letters[3] = 0;
        char mark = !(entry->dir_Type & TYPE_CLOSED) ? '*' : (entry->dir_Type & TYPE_LOCKED) ? '<' : ' ';
        // The blanks after the quoted name put the type in the same column
        // for every name of up to 16 host characters; a longer one (with
        // escapes) pushes it on by what it is longer.
        LONG blanks = NAME_CHARS + 1 - (LONG)strlen(name);
        Append(volume, &length, "%-5ld\"%s\"%*s%s%c\n", (long)(entry->dir_BlocksHi * 256 + entry->dir_BlocksLo),
               name, (int)(blanks < 1 ? 1 : blanks), "", letters, mark);
    }

    Append(volume, &length, "%ld BLOCKS FREE.\n", (long)(hs.geometry->geo_Blocks - UsedBlocks()));
    volume->vr_ListingLen = length;
}
