// libfuse3, loaded when the mount first calls it (late_library.h).
#define FUSE_USE_VERSION 35
#include <fuse.h>
#include <fuse_lowlevel.h>

#include "late_library.h"

namespace {
// Defines under libfuse's own names the functions the mount calls, so that its other code calls
// them as if linked to the library. Each line gives the library, the symbol version, the return
// type, the name, the parameters and the arguments passed on.
constexpr const char *kFuse = "libfuse3.so.3";
}

// The parameters and the arguments must name the same things in the same order, and the signature
// must match the declaration in the FUSE headers. The version belongs to the single symbol:
// fuse_new and fuse_invalidate_path ask for FUSE_3.1, the others here for FUSE_3.0.
TARNEX_LATE_FUNCTION(kFuse, "FUSE_3.0", void, fuse_destroy, (struct fuse * f), (f))
TARNEX_LATE_FUNCTION(kFuse, "FUSE_3.0", struct fuse_context *, fuse_get_context, (void), ())
TARNEX_LATE_FUNCTION(kFuse, "FUSE_3.0", struct fuse_session *, fuse_get_session, (struct fuse * f), (f))
TARNEX_LATE_FUNCTION(kFuse, "FUSE_3.1", int, fuse_invalidate_path, (struct fuse * f, const char *path), (f, path))
TARNEX_LATE_FUNCTION(kFuse, "FUSE_3.0", int, fuse_loop, (struct fuse * f), (f))
TARNEX_LATE_FUNCTION(kFuse, "FUSE_3.0", int, fuse_mount, (struct fuse * f, const char *mountpoint), (f, mountpoint))
TARNEX_LATE_FUNCTION(kFuse, "FUSE_3.1", struct fuse *, fuse_new,
                     (struct fuse_args * args, const struct fuse_operations *op, size_t op_size, void *private_data),
                     (args, op, op_size, private_data))
TARNEX_LATE_FUNCTION(kFuse, "FUSE_3.0", void, fuse_opt_free_args, (struct fuse_args * args), (args))
TARNEX_LATE_FUNCTION(kFuse, "FUSE_3.0", void, fuse_remove_signal_handlers, (struct fuse_session * se), (se))
TARNEX_LATE_FUNCTION(kFuse, "FUSE_3.0", int, fuse_session_fd, (struct fuse_session * se), (se))
TARNEX_LATE_FUNCTION(kFuse, "FUSE_3.0", void, fuse_session_process_buf,
                     (struct fuse_session * se, const struct fuse_buf *buf), (se, buf))
TARNEX_LATE_FUNCTION(kFuse, "FUSE_3.0", int, fuse_session_receive_buf, (struct fuse_session * se, struct fuse_buf *buf),
                     (se, buf))
TARNEX_LATE_FUNCTION(kFuse, "FUSE_3.0", int, fuse_set_signal_handlers, (struct fuse_session * se), (se))
TARNEX_LATE_FUNCTION(kFuse, "FUSE_3.0", void, fuse_unmount, (struct fuse * f), (f))
