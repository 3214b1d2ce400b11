// The image file on the host: read once at the start, and written back only
// as a whole, atomically.
#ifndef TARNEX_CLIENT_IMAGE_FILE_H
#define TARNEX_CLIENT_IMAGE_FILE_H

#include <string>
#include <vector>

#include <exec/types.h>

namespace tarnex {

// Reads an existing image. Refuses a missing path, a folder, anything but a
// regular file, and a file of neither image size; `writable` tells whether
// the file could be written back.
bool LoadImageFile(const std::string &path, std::vector<UBYTE> *bytes, bool *writable, std::string *error);

// Replaces the file at `path` (following a symbolic link to its target) by
// `bytes`: written to a temporary file beside it, synced, and renamed over
// it, so that the old image stays whole until the new one is. A signal
// that would end the program meanwhile waits until the rename is done or
// undone. A new file gets the usual permissions, an existing one keeps its
// own.
bool CommitImageFile(const std::string &path, const std::vector<UBYTE> &bytes, std::string *error);

// All of `length` bytes to the file, resuming after interruptions.
bool WriteAll(int fd, const UBYTE *data, size_t length);

} // namespace tarnex

#endif
