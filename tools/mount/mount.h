// tarnex mount: a disk image as a live folder, through FUSE.
#ifndef TARNEX_MOUNT_MOUNT_H
#define TARNEX_MOUNT_MOUNT_H

namespace tarnex {

// The mount command; argv[0] is "mount". Returns the exit status.
int RunMount(int argc, char **argv);
// What `tarnex mount --help` says after its usage lines.
const char *MountHelp();

} // namespace tarnex

#endif
