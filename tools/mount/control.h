// How `tarnex mount --swap` and `--eject` reach a running mount: an ioctl on
// the mounted folder, which the kernel passes to the mount's process.
#ifndef TARNEX_MOUNT_CONTROL_H
#define TARNEX_MOUNT_CONTROL_H

#include <climits>

#include <sys/ioctl.h>

namespace tarnex {

struct SwapRequest {
    char path[PATH_MAX]; // absolute path of the image file, NUL-terminated
};

// Takes the disk out and puts the image file of the request in.
inline constexpr unsigned kSwapIoctl = _IOW('t', 1, SwapRequest);
// Takes the disk out and leaves the drive empty.
inline constexpr unsigned kEjectIoctl = _IO('t', 2);

} // namespace tarnex

#endif
