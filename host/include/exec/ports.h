/*
 * Message ports and the messages queued on them; a port's flags choose whether an arrival signals
 * a task, causes a software interrupt or does nothing.
 */
#ifndef EXEC_PORTS_H
#define EXEC_PORTS_H

#include <exec/lists.h>

#if EXEC_PACK2
#pragma pack(push, 2)
#endif

struct MsgPort {
    struct Node mp_Node;
    UBYTE mp_Flags;
    UBYTE mp_SigBit;
    APTR mp_SigTask; /* the task to signal, or the Interrupt for PA_SOFTINT */
    struct List mp_MsgList;
};
#define mp_SoftInt mp_SigTask

struct Message {
    struct Node mn_Node;
    struct MsgPort *mn_ReplyPort;
    UWORD mn_Length;
};

#if EXEC_PACK2
#pragma pack(pop)
#endif

#define PF_ACTION 3
#define PA_SIGNAL 0
#define PA_SOFTINT 1
#define PA_IGNORE 2

#endif
