/*
 * Lays out the task record and numbers its states and the system's signals, whose masks fit the
 * ULONG signal fields.
 */
#ifndef EXEC_TASKS_H
#define EXEC_TASKS_H

#include <exec/lists.h>

#if EXEC_PACK2
#pragma pack(push, 2)
#endif

struct Task {
    /* Stays first, so that a task's address is also its node's and a list can link tasks directly. */
    struct Node tc_Node;
    UBYTE tc_Flags;
    UBYTE tc_State;
    BYTE tc_IDNestCnt;
    BYTE tc_TDNestCnt;
    ULONG tc_SigAlloc;
    ULONG tc_SigWait;
    ULONG tc_SigRecvd;
    ULONG tc_SigExcept;
    UWORD tc_TrapAlloc;
    UWORD tc_TrapAble;
    APTR tc_ExceptData;
    APTR tc_ExceptCode;
    APTR tc_TrapData;
    APTR tc_TrapCode;
    APTR tc_SPReg;
    APTR tc_SPLower;
    APTR tc_SPUpper;
    VOID (*tc_Switch)(VOID);
    VOID (*tc_Launch)(VOID);
    struct List tc_MemEntry;
    APTR tc_UserData;
};

#if EXEC_PACK2
#pragma pack(pop)
#endif

#define TS_INVALID 0
#define TS_ADDED 1
#define TS_RUN 2
#define TS_READY 3
#define TS_WAIT 4
#define TS_EXCEPT 5
#define TS_REMOVED 6

#define SIGB_ABORT 0
#define SIGB_CHILD 1
#define SIGB_BLIT 4
/* Shares bit 4 with SIGB_BLIT: both masks are 0x10, so a task waiting for one is also woken by the
   other. */
#define SIGB_SINGLE 4
#define SIGB_INTUITION 5
#define SIGB_NET 7
#define SIGB_DOS 8

#define SIGF_ABORT (1UL << SIGB_ABORT)
#define SIGF_CHILD (1UL << SIGB_CHILD)
#define SIGF_BLIT (1UL << SIGB_BLIT)
#define SIGF_SINGLE (1UL << SIGB_SINGLE)
#define SIGF_INTUITION (1UL << SIGB_INTUITION)
#define SIGF_NET (1UL << SIGB_NET)
#define SIGF_DOS (1UL << SIGB_DOS)

/* The low 16 signals are the system's; AllocSignal hands out 16 to 31. */
#define SYS_SIGALLOC 0xFFFFUL

#endif
