// What the parts of the hosted dos.library share among themselves.
#ifndef HOST_DOS_INTERNAL_H
#define HOST_DOS_INTERNAL_H

#include <dos/dosextens.h>

namespace host {

// Puts the packet on `port` with the calling task's reply port as dp_Port
// (the process's pr_MsgPort, or a port made for the call by a plain task) and
// waits until the handler has answered it there. The packet's own fields
// carry the answer. FALSE when no reply port could be made.
bool PacketRoundTrip(struct MsgPort *port, struct StandardPacket *packet);

// The characters of a BSTR equal `name` (of `length` characters), ignoring
// case as Stricmp does.
bool BstrEqualsNoCase(BSTR bstr, const char *name, size_t length);

} // namespace host

#endif
