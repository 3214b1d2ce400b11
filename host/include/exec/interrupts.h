#ifndef EXEC_INTERRUPTS_H
#define EXEC_INTERRUPTS_H

#include <exec/nodes.h>

#if EXEC_PACK2
#pragma pack(push, 2)
#endif

/* On the host is_Code is the function itself, called with no arguments. */
struct Interrupt {
    struct Node is_Node;
    APTR is_Data;
    VOID (*is_Code)(VOID);
};

#if EXEC_PACK2
#pragma pack(pop)
#endif

#endif
