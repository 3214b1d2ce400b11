// Writes the hostile disks and a few packet sequences of the seed corpus:
// make_corpus IMAGE_DIR PACKET_DIR.
#include <cstdio>
#include <fstream>
#include <string>

#include "fuzz_targets.h"

// Both directories must exist already, since opening an output stream does not create them.
int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_corpus IMAGE_DIR PACKET_DIR\n");
        return 2;
    }
    std::vector<std::vector<uint8_t>> images = HostileImages();
    for (size_t i = 0; i < images.size(); i++) {
        // The name comes from the position in the list, so a second run overwrites the same files,
        // and reordering the list gives a disk another name.
        std::ofstream out(std::string(argv[1]) + "/hostile" + std::to_string(i) + ".d64", std::ios::binary);
        out.write(reinterpret_cast<const char *>(images[i].data()), std::streamsize(images[i].size()));
    }
    // Sequences are written the same way, as raw bytes without an extension.
    std::vector<std::vector<uint8_t>> sequences = SeedPacketSequences();
    for (size_t i = 0; i < sequences.size(); i++) {
        std::ofstream out(std::string(argv[2]) + "/sequence" + std::to_string(i), std::ios::binary);
        out.write(reinterpret_cast<const char *>(sequences[i].data()), std::streamsize(sequences[i].size()));
    }
    return 0;
}
