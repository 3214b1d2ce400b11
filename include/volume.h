/* Volumes and locks: mounting, dismounting, volume records and locks. */
#ifndef TARNEX_VOLUME_H
#define TARNEX_VOLUME_H

#include <exec/types.h>

VOID MountVolume(VOID);
VOID DismountVolume(VOID);

#endif
