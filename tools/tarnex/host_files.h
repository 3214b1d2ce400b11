// Files on the host that commands read from and write to: sources for put,
// destinations for get and extract. Writing never follows a symbolic link
// and never replaces an existing file unless asked to.
#ifndef TARNEX_TOOL_HOST_FILES_H
#define TARNEX_TOOL_HOST_FILES_H

#include <string>
#include <vector>

#include <exec/types.h>

namespace tarnex {

// A disk name (UTF-8) as a file name in a host folder: the empty name,
// "." and ".." become "_", "_." and "_.."; a slash becomes "_".
std::string SafeHostName(const std::string &diskName);

// Reads a regular file or, for "-", standard input; more than `limit`
// bytes is an error of its own (`tooLarge` set).
bool ReadHostFile(const std::string &path, size_t limit, std::vector<UBYTE> *data, bool *tooLarge,
                  std::string *error);

// Writes `data` as the file `leaf` of the folder `dirFd`. A write that
// fails leaves nothing of it, and the signals that end a program wait
// until it is whole. Without `force` an existing `leaf` (a symbolic link
// included) is refused (`exists` set); with it, `leaf` itself is
// replaced, whatever it pointed to, by a temporary file renamed into
// place.
bool WriteHostFile(int dirFd, const std::string &leaf, const std::vector<UBYTE> &data, bool force, bool *exists,
                   std::string *error);

// All of `data` to standard output.
bool WriteStandardOutput(const UBYTE *data, size_t size, std::string *error);

} // namespace tarnex

#endif
