/* File-system operations: the packets and the $ listing. */
#ifndef TARNEX_PACKETS_H
#define TARNEX_PACKETS_H

#include <exec/types.h>
#include "volume_record.h"

/* Makes the $ text of the volume from the directory table and the BAM. */
VOID BuildListing(struct VolumeRecord *volume);

#endif
