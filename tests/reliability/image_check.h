// Structural checks of a 1541 disk image, made with the independent image
// reader: what a disk must look like after the handler's write-back.
#ifndef TARNEX_TEST_IMAGE_CHECK_H
#define TARNEX_TEST_IMAGE_CHECK_H

#include <string>
#include <vector>

#include "d64_image.h"

// Every problem found, one line each; none for a sound disk. A sound disk
// has a valid BAM whose counts agree with its bits, a directory chain on
// track 18 without loops, and file chains that end, share no sector with
// each other or with the directory, hold the block count their entry
// records, and are exactly the used sectors outside track 18. Without
// `strict`, sectors that are used but lost (no chain holds them) and block
// counts that disagree with their chains pass: the marks of an operation
// that failed half-way, which cost space but no file.
std::vector<std::string> CheckImage(const D64Image &disk, bool strict = true);

// The files of the directory, in directory order, as the reader sees them.
struct ImageFile {
    std::vector<uint8_t> name; // disk bytes, up to the first 0xA0
    std::vector<uint8_t> data;
    uint8_t type = 0;
};
std::vector<ImageFile> ImageFiles(const D64Image &disk);

#endif
