// The image file on the host: read at the start (a listing reads the parts it
// needs as it goes), and written back only
// as a whole, atomically.
#ifndef TARNEX_CLIENT_IMAGE_FILE_H
#define TARNEX_CLIENT_IMAGE_FILE_H

#include <string>
#include <vector>

#include <sys/stat.h>

#include <exec/types.h>

#include "client.h"
#include "image_lock.h"

namespace tarnex {

// Refuses a file of neither image size.
bool CheckImageSize(const struct stat &st, std::string *error);

// Reads the locked image whole, after checking its size.
bool ReadImageFile(const ImageLock &lock, std::vector<UBYTE> *bytes, std::string *error);
// `length` bytes of the locked image from `offset` into `buffer`.
bool ReadImageBytes(const ImageLock &lock, UBYTE *buffer, ULONG offset, ULONG length, std::string *error);

// Replaces the file at `path` (following a symbolic link to its target) by
// the disk `image`, its table after its blocks: written to a temporary file beside it, synced, and renamed over
// it, so that the old image stays whole until the new one is. A signal
// that would end the program meanwhile waits until the rename is done or
// undone. A new file gets the usual permissions, an existing one keeps its
// mode and, as far as this program may give it, its owner and group.
// With `replace` false the path must name nothing yet: a file made there
// meanwhile is kept and the commit fails (`exists` set).
bool CommitImageFile(const std::string &path, const ImageView &image, bool replace, bool *exists,
                     std::string *error);

// All of `length` bytes to the file, resuming after interruptions.
bool WriteAll(int fd, const UBYTE *data, size_t length);

} // namespace tarnex

#endif
