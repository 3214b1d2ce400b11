// Background read-ahead: built with the block cache.
#include "disk.h"

// Placeholder until the block cache exists: there is never anything to read.
LONG ReadAheadStep(VOID)
{
    return 1;
}
