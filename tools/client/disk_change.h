// Changing the disk in a drive, as a person does at the real drive: the disk
// comes out, another goes in, and the handler learns of it through the
// drive's change interrupt. Volumes that leave with locks or open files on
// them are kept by the handler until their disk returns.
#ifndef TARNEX_CLIENT_DISK_CHANGE_H
#define TARNEX_CLIENT_DISK_CHANGE_H

#include <string>

#include "client.h"

namespace tarnex {

// Lets the pending directory write-back reach the disk, takes the disk out,
// and returns once the handler has seen it go. Nothing happens without a
// disk.
void EjectDisk(Drive &drive);

// Puts the image file into the empty drive as the disk (written through, as
// Drive::StartWithFile does) and returns once the handler has mounted it or
// found it unreadable. A file that cannot be written goes in
// write-protected.
bool InsertDiskFile(Drive &drive, const std::string &path, bool writeProtected, std::string *error);

} // namespace tarnex

#endif
