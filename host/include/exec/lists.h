#ifndef EXEC_LISTS_H
#define EXEC_LISTS_H

#include <exec/nodes.h>

#if EXEC_PACK2
#pragma pack(push, 2)
#endif

/* Head and tail share storage: lh_Tail is always NULL, so the header acts as
   both the first node's predecessor and the last node's successor. */
struct List {
    struct Node *lh_Head;
    struct Node *lh_Tail;
    struct Node *lh_TailPred;
    UBYTE lh_Type;
    UBYTE l_pad;
};

struct MinList {
    struct MinNode *mlh_Head;
    struct MinNode *mlh_Tail;
    struct MinNode *mlh_TailPred;
};

#if EXEC_PACK2
#pragma pack(pop)
#endif

#define IsListEmpty(l) ((l)->lh_TailPred == (struct Node *)(l))
#define IsMinListEmpty(l) ((l)->mlh_TailPred == (struct MinNode *)(l))

#endif
