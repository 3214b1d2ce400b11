/*
 * Swaps a drive's disk through the host layer, using Drive::WriteBack() after each change to wait
 * until the handler is idle again.
 */
#include "disk_change.h"

#include <host/host.h>

namespace tarnex {

void EjectDisk(Drive &drive)
{
    if (!HostDiskPresent(drive.Unit()))
        return;
    // Must come before the removal, since directory changes still pending would have no disk to go
    // to.
    drive.WriteBack();
    HostDiskRemove(drive.Unit());
    // Idle again means the handler has served the change interrupt.
    drive.WriteBack();
}

bool InsertDiskFile(Drive &drive, const std::string &path, bool writeProtected, std::string *error)
{
    if (HostDiskPresent(drive.Unit())) {
        *error = "the drive holds a disk already";
        return false;
    }
    if (!HostDiskInsertFile(drive.Unit(), reinterpret_cast<CONST_STRPTR>(path.c_str()), writeProtected)) {
        *error = "the drive refused the image file " + path;
        return false;
    }
    drive.WriteBack();
    return true;
}

} // namespace tarnex
