// The directory table and its deferred write-back: built later.
#include "format.h"

// Placeholder: no directory table yet, so nothing to write.
VOID WriteDirectory(VOID)
{
}

// Placeholder: no write-back is ever scheduled yet.
VOID CancelDirWrite(VOID)
{
}
