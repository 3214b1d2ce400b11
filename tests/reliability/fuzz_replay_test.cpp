// The fuzz targets' bodies on the seed corpus that the program makes (the
// hostile disks, the packet sequences) and on every input that ever made a
// fuzz target fail (kept in fuzz_inputs/, one folder per target), in one
// process as the fuzzer runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz_targets.h"

namespace {

std::vector<std::pair<std::string, std::vector<uint8_t>>> Kept(const char *target)
{
    std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs;
    std::filesystem::path dir = std::filesystem::path(__FILE__).parent_path() / "fuzz_inputs" / target;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.path().filename().string()[0] == '.')
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        inputs.push_back({entry.path().filename().string(),
                          std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
    }
    return inputs;
}

TEST(FuzzReplay, HostileAndKeptImages)
{
    std::vector<std::vector<uint8_t>> images = HostileImages();
    for (size_t i = 0; i < images.size(); i++)
        EXPECT_EQ(FuzzImage(images[i].data(), images[i].size()), "") << "hostile image " << i;
    for (const auto &[name, bytes] : Kept("image"))
        EXPECT_EQ(FuzzImage(bytes.data(), bytes.size()), "") << name;
}

TEST(FuzzReplay, SeedAndKeptPacketSequences)
{
    // A sequence of every byte value, and those of the seed corpus.
    std::vector<uint8_t> every(512);
    for (size_t i = 0; i < every.size(); i++)
        every[i] = uint8_t(i * 37);
    EXPECT_EQ(FuzzPackets(every.data(), every.size()), "");
    std::vector<std::vector<uint8_t>> sequences = SeedPacketSequences();
    for (size_t i = 0; i < sequences.size(); i++)
        EXPECT_EQ(FuzzPackets(sequences[i].data(), sequences[i].size()), "") << "seed sequence " << i;
    for (const auto &[name, bytes] : Kept("packets"))
        EXPECT_EQ(FuzzPackets(bytes.data(), bytes.size()), "") << name;
}

} // namespace
