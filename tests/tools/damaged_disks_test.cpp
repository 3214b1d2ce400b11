// The tool on disks that other tools wrote or that were damaged: what a user
// lists, reads and changes there never loses or doubles a file.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "d64_image.h"
#include "tool_runner.h"

namespace fs = std::filesystem;

namespace {

std::string DirLine(const std::string &name, size_t bytes, size_t blocks, const char *type = "PRG")
{
    char line[64];
    std::snprintf(line, sizeof line, "%-16s %7zu %4zu %s\n", name.c_str(), bytes, blocks, type);
    return line;
}

} // namespace

// The directory's first sector links back to itself: every file is listed
// once, and a deletion followed by a new file leaves the others whole.
TEST_F(ToolTest, CircularDirectoryListsEachFileOnce)
{
    D64Image disk;
    disk.Format("circle");
    const char *names[] = {"one", "two", "three", "four"};
    for (size_t i = 0; i < std::size(names); i++)
        disk.AddFile(names[i], Pattern(300, static_cast<uint8_t>(i)));
    disk.SetLink(18, 1, 18, 1);
    disk.Save(Path("circle.d64"));

    std::string expected;
    for (const char *name : names)
        expected += DirLine(name, 300, 2);
    EXPECT_EQ(Ok({"dir", "circle.d64"}), expected);
    std::string listing = Ok({"ls", "circle.d64"});
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 6) << listing;

    Ok({"rm", "circle.d64", "two"});
    WriteFile("new", Pattern(600, 9));
    Ok({"put", "circle.d64", "new"});
    D64Image after = D64Image::Load(Path("circle.d64"));
    EXPECT_EQ(after.DirChain(), (std::vector<D64Image::Ts>{{18, 1}}));
    for (size_t i : {0u, 2u, 3u})
        EXPECT_EQ(after.ReadFile(names[i]), Pattern(300, static_cast<uint8_t>(i))) << names[i];
    EXPECT_EQ(after.ReadFile("new"), Pattern(600, 9));
    EXPECT_EQ(Ok({"check", "circle.d64"}), "circle.d64: consistent\n");
}

// A disk full of REL files of one sector whose end byte is 0, as other
// tools write them: each is an empty file of one block.
TEST_F(ToolTest, OneSectorFilesEndingInZeroAreEmpty)
{
    D64Image disk;
    disk.Format("records");
    std::string expected;
    for (int i = 0; i < 144; i++) {
        std::string name = "rel" + std::to_string(i);
        D64Image::Entry e = disk.AddFile(name, Bytes{}, D64Image::kClosed | D64Image::kRel);
        disk.Sector(e.first.track, e.first.sector)[1] = 0;
        expected += DirLine(name, 0, 1, "REL");
    }
    disk.Save(Path("records.d64"));
    Bytes before = ReadFile("records.d64");

    EXPECT_EQ(Ok({"dir", "records.d64"}), expected);
    EXPECT_EQ(Ok({"cat", "records.d64", "rel0"}), "");
    EXPECT_EQ(Ok({"cat", "records.d64", "rel143"}), "");
    Ok({"extract", "records.d64", "out"});
    size_t extracted = 0;
    for (const auto &e : fs::directory_iterator(dir / "out")) {
        EXPECT_EQ(fs::file_size(e.path()), 0u) << e.path();
        extracted++;
    }
    EXPECT_EQ(extracted, 144u);
    EXPECT_EQ(ReadFile("records.d64"), before);
}

// A new name that another file has is refused with the handler's answer,
// also when that file's chain is broken; the image stays as it was.
TEST_F(ToolTest, RenameOntoAnotherFilesNameIsRefused)
{
    D64Image disk;
    disk.Format("names");
    disk.AddFile("first", Text("1"));
    disk.AddFile("second", Text("2"));
    disk.AddBrokenEntry("broken");
    disk.Save(Path("names.d64"));
    Bytes before = ReadFile("names.d64");

    const struct {
        const char *to, *err;
    } cases[] = {
        {"second", "tarnex: mv: \"second\": object already exists\n"},
        {"SECOND", "tarnex: mv: \"SECOND\": object already exists\n"},
        {"broken", "tarnex: mv: \"broken\": object already exists\n"},
    };
    for (const auto &c : cases) {
        ToolResult r = Tarnex({"mv", "names.d64", "first", c.to});
        EXPECT_EQ(r.status, 1) << c.to;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(ReadFile("names.d64"), before) << c.to;
    }
    EXPECT_EQ(Ok({"cat", "names.d64", "second"}), "2");
    Ok({"mv", "names.d64", "first", "FIRST"});
    EXPECT_EQ(D64Image::Load(Path("names.d64")).ReadFile("FIRST"), Text("1"));
}
