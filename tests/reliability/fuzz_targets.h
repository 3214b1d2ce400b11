// The bodies of the two fuzz targets, shared by the libFuzzer programs in
// fuzz/ and by the ordinary suite, which replays every input that ever
// failed. Both use one handler for the life of the process: each input
// brings its disk into the drive and leaves the drive empty, every lock and
// file closed, and the handler's memory where it was before.
#ifndef TARNEX_TEST_FUZZ_TARGETS_H
#define TARNEX_TEST_FUZZ_TARGETS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Mounts the bytes as a disk (with an error table when there are enough
// of them) and walks everything: every entry examined and read, "$",
// "$d64" and "Disk.info" read, "$opt" looked up, then a file written, read
// back, renamed and deleted, an entry of the disk deleted, and the
// write-back. "" when all went well, else what did not.
std::string FuzzImage(const uint8_t *data, size_t size);

// Decodes the bytes into operations on a formatted disk (and a second one
// for swaps) and checks every answer and read against the model.
std::string FuzzPackets(const uint8_t *data, size_t size);

// Hostile disks made with the independent image builder: chains and
// directories that loop or leave the disk, shared sectors, failing
// sectors, a full directory. The seed corpus, and replayed by the suite.
std::vector<std::vector<uint8_t>> HostileImages();

// Packet sequences of the seed corpus: runs of each byte value and mixed
// ones, which the decoder turns into every kind of operation. Replayed by
// the suite too.
std::vector<std::vector<uint8_t>> SeedPacketSequences();

#endif
