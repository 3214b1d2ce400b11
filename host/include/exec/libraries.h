/*
 * Base record shared by libraries and devices; the node at its start lets exec link it into lists,
 * and lib_OpenCnt counts current openers.
 */
#ifndef EXEC_LIBRARIES_H
#define EXEC_LIBRARIES_H

#include <exec/nodes.h>

#if EXEC_PACK2
#pragma pack(push, 2)
#endif

struct Library {
    struct Node lib_Node;
    UBYTE lib_Flags;
    UBYTE lib_pad;
    UWORD lib_NegSize;
    UWORD lib_PosSize;
    UWORD lib_Version;
    UWORD lib_Revision;
    APTR lib_IdString;
    ULONG lib_Sum;
    UWORD lib_OpenCnt;
};

#if EXEC_PACK2
#pragma pack(pop)
#endif

#endif
