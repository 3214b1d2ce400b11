#ifndef DEVICES_TIMER_H
#define DEVICES_TIMER_H

#include <exec/io.h>

#define TIMERNAME "timer.device"

#define UNIT_MICROHZ 0
#define UNIT_VBLANK 1
#define UNIT_ECLOCK 2
#define UNIT_WAITUNTIL 3
#define UNIT_WAITECLOCK 4

#define TR_ADDREQUEST (CMD_NONSTD)
#define TR_GETSYSTIME (CMD_NONSTD + 1)
#define TR_SETSYSTIME (CMD_NONSTD + 2)

#if EXEC_PACK2
#pragma pack(push, 2)
#endif

/* Named TimeVal so that it cannot collide with the host C library's own
   struct timeval; the fields are the platform's. */
struct TimeVal {
    ULONG tv_secs;
    ULONG tv_micro;
};

struct timerequest {
    struct IORequest tr_node;
    struct TimeVal tr_time;
};

#if EXEC_PACK2
#pragma pack(pop)
#endif

#endif
