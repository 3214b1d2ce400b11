// Damaged disks through the built program: every entry that cannot be read
// is named with its reason and fails the command, everything else is still
// delivered, and --ignore-errors salvages what can be read; validate
// repairs the BAM and leaves a disk that check and cc1541 accept.
#include <algorithm>
#include <filesystem>

#include "d64_image.h"
#include "tool_runner.h"

namespace fs = std::filesystem;

namespace {

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

Bytes Text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

Bytes Prefix(const Bytes &bytes, size_t n)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(std::min(n, bytes.size())));
}

size_t Lines(const std::string &text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

constexpr uint8_t kClosedPrg = D64Image::kClosed | D64Image::kPrg;

class DamagedDiskTest : public ToolTest {
protected:
    // A disk with a readable file before and after one entry of each kind
    // of damage.
    void SetUp() override
    {
        ToolTest::SetUp();
        D64Image disk;
        disk.Format("damaged");
        disk.AddFile("good", Pattern(600, 1));
        disk.AddFile("unreadable", Pattern(700, 2), kClosedPrg, {{3, 0}, {3, 1}, {3, 2}});
        disk.SetErrorCode(3, 1, 5);
        disk.AddFile("circle", Pattern(600, 3), kClosedPrg, {{4, 0}, {4, 1}, {4, 2}});
        disk.SetLink(4, 2, 4, 0);
        disk.AddFile(D64Image::Bytes{}, Pattern(300, 4), kClosedPrg, {{5, 0}, {5, 1}});
        disk.AddFile("off disk", Pattern(400, 5), kClosedPrg, {{6, 0}, {6, 1}});
        disk.SetLink(6, 0, 36, 0);
        // A broken entry hides a later one of the same name from the handler.
        D64Image::Entry hidden;
        hidden.name = D64Image::HostName("twin");
        hidden.first = {36, 0};
        hidden.blocks = 1;
        disk.AddEntry(hidden);
        disk.AddFile("twin", Pattern(100, 6));
        disk.AddFile("after", Pattern(300, 7));
        disk.Save(Path("damaged.d64"));
        before = ReadFile("damaged.d64");
    }

    Bytes before;
};

const char *const kReasons[] = {
    "\"unreadable\": cannot be read: unreadable sector (track 3 sector 1)\n",
    "\"circle\": cannot be read: broken chain (it runs in a circle at track 4 sector 0)\n",
    "the entry without a name in slot 3: cannot be read: no name\n",
    "\"off disk\": cannot be read: broken chain (link to track 36 sector 0, which does not exist)\n",
    "\"twin\": cannot be read: broken chain (its first sector, track 36 sector 0, does not exist)\n",
};

} // namespace

TEST_F(DamagedDiskTest, DirAndInfoNameEveryEntryTheyCannotRead)
{
    ToolResult r = Tarnex({"dir", "damaged.d64"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.out, "good ")) << r.out;
    EXPECT_TRUE(Contains(r.out, "after ")) << r.out;
    EXPECT_TRUE(Contains(r.out, "twin ")) << r.out; // the whole one
    EXPECT_EQ(Lines(r.out), 3u) << r.out;
    for (const char *reason : kReasons)
        EXPECT_TRUE(Contains(r.err, std::string("tarnex: dir: ") + reason)) << reason << "in\n" << r.err;
    EXPECT_EQ(Lines(r.err), std::size(kReasons)) << r.err;

    // --ignore-errors must not let the handler stand in zeros for the bad
    // sector: the entry is still reported.
    r = Tarnex({"dir", "damaged.d64", "--ignore-errors"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Lines(r.out), 3u) << r.out;
    EXPECT_TRUE(Contains(r.err, kReasons[0])) << r.err;

    r = Tarnex({"info", "damaged.d64"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "files        3\ndamaged      5\n")) << r.out;
    EXPECT_TRUE(Contains(Ok({"info", "damaged.d64", "--json"}), "\"files\": 3, \"damaged\": 5,"));
    EXPECT_EQ(ReadFile("damaged.d64"), before);
}

TEST_F(DamagedDiskTest, ExtractSavesEverythingElseAndFails)
{
    ToolResult r = Tarnex({"extract", "damaged.d64", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadFile("out/good"), Pattern(600, 1));
    EXPECT_EQ(ReadFile("out/twin"), Pattern(100, 6));
    EXPECT_EQ(ReadFile("out/after"), Pattern(300, 7));
    // The nameless entry's chain is whole: it is saved under the stand-in.
    EXPECT_EQ(ReadFile("out/_"), Pattern(300, 4));
    EXPECT_TRUE(Contains(r.err, "tarnex: extract: the entry without a name in slot 3: no name: saved as \"_\"\n"))
        << r.err;
    for (const char *name : {"unreadable", "circle", "off disk"}) {
        EXPECT_FALSE(fs::exists(dir / "out" / name)) << name;
        EXPECT_TRUE(Contains(r.err, std::string("\"") + name + "\": ")) << name << " in\n" << r.err;
    }
    EXPECT_TRUE(Contains(r.err, "\"unreadable\": unreadable sector (track 3 sector 1): not extracted "
                                "(--ignore-errors saves the 254 bytes that can be read)\n"))
        << r.err;
    EXPECT_EQ(Lines(r.err), std::size(kReasons)) << r.err;
    EXPECT_EQ(ReadFile("damaged.d64"), before);
}

TEST_F(DamagedDiskTest, IgnoreErrorsSalvagesWhatCanBeRead)
{
    ToolResult r = Tarnex({"extract", "damaged.d64", "out", "--ignore-errors"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadFile("out/good"), Pattern(600, 1));
    EXPECT_EQ(ReadFile("out/after"), Pattern(300, 7));
    // Up to the unreadable sector; up to the sector met again; up to the
    // link off the disk.
    EXPECT_EQ(ReadFile("out/unreadable"), Prefix(Pattern(700, 2), 254));
    Bytes circle = ReadFile("out/circle");
    EXPECT_EQ(circle.size(), 3u * 254);
    EXPECT_EQ(Prefix(circle, 600), Pattern(600, 3));
    EXPECT_EQ(ReadFile("out/off disk"), Prefix(Pattern(400, 5), 254));
    EXPECT_EQ(ReadFile("out/twin.1"), Bytes{});
    EXPECT_TRUE(Contains(r.err, "\"unreadable\": unreadable sector (track 3 sector 1): saved the 254 bytes that can "
                                "be read as \"unreadable\"; 2 of its 3 blocks are missing\n"))
        << r.err;

    // cat and get: without the option a clear refusal and no bytes, with
    // it the bytes that can be read and exit 1.
    r = Tarnex({"cat", "damaged.d64", "unreadable"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tarnex: cat: \"unreadable\": cannot be read: unreadable sector (track 3 sector 1) "
                     "(--ignore-errors delivers the 254 bytes that can be read)\n");
    r = Tarnex({"cat", "damaged.d64", "unreadable", "--ignore-errors"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Text(r.out), Prefix(Pattern(700, 2), 254));
    EXPECT_EQ(r.err, "tarnex: cat: \"unreadable\": unreadable sector (track 3 sector 1): delivered the 254 bytes "
                     "that can be read; 2 of its 3 blocks are missing\n");
    r = Tarnex({"get", "damaged.d64", "off disk", "salvaged", "--ignore-errors"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadFile("salvaged"), Prefix(Pattern(400, 5), 254));
    EXPECT_TRUE(Contains(r.err, "1 of its 2 blocks are missing")) << r.err;
    EXPECT_FALSE(fs::exists(dir / "circle"));
    EXPECT_EQ(Tarnex({"get", "damaged.d64", "circle"}).status, 1);
    EXPECT_FALSE(fs::exists(dir / "circle"));
    EXPECT_EQ(Text(Ok({"cat", "damaged.d64", "good", "--ignore-errors"})), Pattern(600, 1));
    EXPECT_EQ(ReadFile("damaged.d64"), before);
}

TEST_F(DamagedDiskTest, CheckNamesEveryDamagedEntry)
{
    ToolResult r = Tarnex({"check", "damaged.d64"});
    EXPECT_EQ(r.status, 1);
    for (const char *line : {
             "file \"unreadable\": track 3 sector 1 cannot be read (error code 5)\n",
             "file \"circle\": the chain runs in a circle at track 4 sector 0\n",
             "the entry without a name in slot 3 has no name: the handler does not list it (extract saves it as "
             "\"_\")\n",
             "file \"off disk\": link to track 36 sector 0, which does not exist\n",
             "file \"twin\": link to track 36 sector 0, which does not exist\n",
         })
        EXPECT_TRUE(Contains(r.out, line)) << line << "in\n" << r.out;
    // A file runs into a sector that cannot be read: validate cannot mend it.
    EXPECT_FALSE(Contains(r.out, "tarnex validate")) << r.out;
}
