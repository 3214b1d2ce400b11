// tarnex serve: the images given, in a web page and a JSON API served on a
// local HTTP server (libmicrohttpd). Every read and every change is a run
// of the command line tool in a process of its own, so that each request
// has a handler of its own and the tool's own locking, commits and
// messages.
#ifndef TARNEX_SERVE_SERVE_H
#define TARNEX_SERVE_SERVE_H

#include <string>

#include <exec/types.h>

namespace tarnex {

// The serve command; argv[0] is "serve". Returns the exit status.
int RunServe(int argc, char **argv);
// What `tarnex serve --help` says after its usage line.
const char *ServeHelp();

// The first argument of a run of the tool for the server: the command
// follows, and its failure is reported with ReportToServer.
inline constexpr char kServeWorker[] = "--serve-worker";
// In such a run: the failure's error code (0 when its message stands
// alone) and message, for the server's answer.
void ReportToServer(LONG code, const std::string &message);

} // namespace tarnex

#endif
