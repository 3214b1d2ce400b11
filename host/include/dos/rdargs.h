/*
 * Control record for ReadArgs: the text to parse, the buffer it may use and the flags that steer
 * it; FreeArgs later releases what the parse allocated.
 */
#ifndef DOS_RDARGS_H
#define DOS_RDARGS_H

#include <exec/types.h>

#if EXEC_PACK2
#pragma pack(push, 2)
#endif

struct CSource {
    STRPTR CS_Buffer;
    LONG CS_Length;
    /* Index of the next character in CS_Buffer, counted from 0. */
    LONG CS_CurChr;
};

struct RDArgs {
    struct CSource RDA_Source;
    IPTR RDA_DAList; /* memory owned by the parse, freed by FreeArgs */
    STRPTR RDA_Buffer;
    LONG RDA_BufSiz;
    STRPTR RDA_ExtHelp;
    LONG RDA_Flags;
};

#if EXEC_PACK2
#pragma pack(pop)
#endif

#define RDAB_STDIN 0
#define RDAF_STDIN (1L << RDAB_STDIN)
#define RDAB_NOALLOC 1
#define RDAF_NOALLOC (1L << RDAB_NOALLOC)
#define RDAB_NOPROMPT 2
#define RDAF_NOPROMPT (1L << RDAB_NOPROMPT)

#define MAX_TEMPLATE_ITEMS 100
#define MAX_MULTIARGS 128

#endif
