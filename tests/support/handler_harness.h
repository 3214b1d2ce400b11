// Starting the real handler on the host for scenario tests, and small helpers
// to talk to it. Each test runs in a process of its own, so there is one
// handler (and one HandlerState) per test.
#ifndef TARNEX_TEST_HANDLER_HARNESS_H
#define TARNEX_TEST_HANDLER_HARNESS_H

#include <string>
#include <vector>

#include <host/client.h>

inline constexpr const char *TEST_DEVICE = "tarnex-test.device";
inline constexpr const char *TEST_STARTUP = "DEVICE=tarnex-test.device UNIT=0";

// Unit 0 of the test disk device, made on first use (empty drive).
struct HostDiskUnit *TestUnit();

// Starts the handler with the startup text (NULL: no startup value) and
// returns once the startup packet is answered.
struct HostHandler *StartHandler(const char *startup = TEST_STARTUP);

// The handler's packet port: its dn_Task after a successful start.
struct MsgPort *HandlerPort(const struct HostHandler *handler);

// Blocks until the handler waits with nothing pending; fails the test if
// the handler process has ended.
void Quiesce(const struct HostHandler *handler);

// Live platform memory of the handler process.
struct HostMemStats HandlerMemory(const struct HostHandler *handler);

// A file in the test's temporary directory holding `bytes`; removed when
// the test process ends.
std::string TempFile(const std::string &name, const std::vector<unsigned char> &bytes);

#endif
