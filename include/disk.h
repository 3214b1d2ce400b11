/* Disk access: geometry, the block cache and transfers, the read-error
   requester, read-ahead and motor control. */
#ifndef TARNEX_DISK_H
#define TARNEX_DISK_H

#include <exec/types.h>

/* Returns 0 after a step of work, non-zero when nothing is left to do. */
LONG ReadAheadStep(VOID);

#endif
