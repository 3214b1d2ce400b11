/* On-disk structures: disk format, BAM operations, the directory table and
   name conversion. */
#ifndef TARNEX_FORMAT_H
#define TARNEX_FORMAT_H

#include <exec/types.h>

VOID WriteDirectory(VOID);
VOID CancelDirWrite(VOID);

#endif
