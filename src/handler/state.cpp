// The handler's one module-level state and its library bases.
#include "handler.h"
#include "handler_state.h"

#include <proto/dos.h>
#include <proto/utility.h>

struct HandlerState hs = {.servePackets = ServePackets};

struct DosLibrary *DOSBase = NULL;
struct Library *UtilityBase = NULL;
