// Putting the handler's read-error requester to a person on a terminal.
#ifndef TARNEX_CLIENT_REQUESTER_H
#define TARNEX_CLIENT_REQUESTER_H

#include <cstdio>

#include "client.h"

namespace tarnex {

// Shows the requester's title, text and gadgets on `out` and reads the
// choice from `in`: the gadget's number or its name. The rightmost gadget
// answers 0, the others 1, 2, ... from the left, as on the platform. End
// of input answers Abort All.
RequesterPolicy TerminalRequester(std::FILE *in, std::FILE *out);

// The same answer to every requester.
RequesterPolicy FixedAnswer(LONG answer);

} // namespace tarnex

#endif
