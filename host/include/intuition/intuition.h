#ifndef INTUITION_INTUITION_H
#define INTUITION_INTUITION_H

#include <exec/types.h>

struct Window; /* no windows on the host; requesters are put to a hook */

#if EXEC_PACK2
#pragma pack(push, 2)
#endif

struct EasyStruct {
    ULONG es_StructSize;
    ULONG es_Flags;
    CONST_STRPTR es_Title;
    CONST_STRPTR es_TextFormat;
    CONST_STRPTR es_GadgetFormat;
};

#if EXEC_PACK2
#pragma pack(pop)
#endif

#endif
