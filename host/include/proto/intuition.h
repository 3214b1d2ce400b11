/* intuition.library: only the easy requester. */
#ifndef PROTO_INTUITION_H
#define PROTO_INTUITION_H

#include <exec/libraries.h>
#include <intuition/intuition.h>

extern struct Library *IntuitionBase;

/* args points to pointer-sized values, one per format directive, the text's
   first and then the gadgets'. The result is the gadget chosen: 1 for the
   leftmost, counting up, and 0 for the rightmost. */
LONG EasyRequestArgs(struct Window *window, const struct EasyStruct *easyStruct, ULONG *idcmpPtr, APTR args);

#endif
