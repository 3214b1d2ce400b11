// Interfaces shared by the parts of exec only.
#ifndef HOST_EXEC_PRIVATE_H
#define HOST_EXEC_PRIVATE_H

#include "internal.h"

namespace host {

// Stops with a message unless the port signals the calling task: waiting on
// any other port would never end.
void CheckPortWaiter(struct MsgPort *port, const char *what);

// The implementation behind an opened request's io_Device.
DeviceImpl *ImplOf(struct IORequest *ior, const char *what);

} // namespace host

#endif
