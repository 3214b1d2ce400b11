// Volume mount and dismount: built later.
#include "volume.h"

// Placeholder: no volume is mounted yet.
VOID MountVolume(VOID)
{
}

// Placeholder: nothing is mounted, so nothing to dismount.
VOID DismountVolume(VOID)
{
}
