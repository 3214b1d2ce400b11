// Helpers of the exec tests: run code as a task of its own, so that its
// signals and its memory counts start fresh whatever ran before.
#ifndef TESTS_HOST_EXEC_SUPPORT_H
#define TESTS_HOST_EXEC_SUPPORT_H

#include <gtest/gtest.h>

#include <proto/exec.h>
#include <host/host.h>

// The runtime's own interfaces: the I/O tests define a device of their own.
#include "internal.h"

// Starts `body` as a new task and returns it; `handler` marks it as one of
// the handler processes that HOST_SCOPE_HANDLERS faults aim at.
template <class Body>
struct Task *StartBody(Body &body, bool process = false, bool handler = false)
{
    return host::StartTask("exec test", process, handler, [](void *data) { (*static_cast<Body *>(data))(); }, &body);
}

// Runs `body` as a new task and returns when it has ended.
template <class Body>
void RunAsTask(Body body, bool process = false, bool handler = false)
{
    HostWaitEnded(StartBody(body, process, handler));
}

// Death tests run the dying code in a new process that executes the test
// program afresh ("threadsafe"), so no thread of the parent is left in an odd
// state. The cross builds run under qemu-user, which cannot execute the
// program once more, so there the child is forked ("fast"); the death tests
// start no task before they die, so the forked child has nothing to lose.
inline void UseDeathTestStyle()
{
#if defined(TARNEX_EMULATED)
    GTEST_FLAG_SET(death_test_style, "fast");
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
}

#endif
