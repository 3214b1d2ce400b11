// The exit statuses of every program of the project.
#ifndef TARNEX_CLIENT_EXIT_STATUS_H
#define TARNEX_CLIENT_EXIT_STATUS_H

namespace tarnex {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1; // the operation failed
inline constexpr int kExitUsage = 2;  // the command line was wrong

} // namespace tarnex

#endif
