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

// Asking for more bytes than there are gives the whole input. A comparison with a longer expected
// pattern still fails then, because the sizes differ.
Bytes Prefix(const Bytes &bytes, size_t n)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(std::min(n, bytes.size())));
}

// Counts line ends, so text after the last newline is not counted. Used next to Contains it shows
// that nothing beyond the expected messages was printed.
size_t Lines(const std::string &text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The type byte of an ordinary finished program file. The validate tests leave kClosed out to make
// a file that was never closed.
constexpr uint8_t kClosedPrg = D64Image::kClosed | D64Image::kPrg;

// Eight entries in a fixed order: good, unreadable, circle, a nameless one, off disk, a broken
// twin, a whole twin and after. Five are damaged and three can be read, and the tests count on
// both numbers.
class DamagedDiskTest : public ToolTest {
protected:
    // A disk with a readable file before and after one entry of each kind
    // of damage.
    void SetUp() override
    {
        // This override replaces the base fixture's set-up, so that has to be called here, before
        // anything is saved or run.
        ToolTest::SetUp();
        D64Image disk;
        // The read-error requester names the volume before the sector.
        disk.Format("track 1,sector 0");
        disk.AddFile("good", Pattern(600, 1));
        // 700 bytes fill three sectors at 254 data bytes each (254 + 254 + 192). The error goes on
        // the middle one, so only the first 254 bytes can be reached: sector 2 has no error of its
        // own, but its address is known only from the link in sector 1.
        disk.AddFile("unreadable", Pattern(700, 2), kClosedPrg, {{3, 0}, {3, 1}, {3, 2}});
        disk.SetErrorCode(3, 1, 5);
        disk.AddFile("circle", Pattern(600, 3), kClosedPrg, {{4, 0}, {4, 1}, {4, 2}});
        // The last sector's link bytes also say where the file ends, so pointing them at the first
        // sector loses the length. 600 bytes used 92 of the third sector; a salvage now takes it
        // whole and gives 3 * 254 = 762 bytes.
        disk.SetLink(4, 2, 4, 0);
        // Slots are counted from 0, and messages name this entry by its slot for want of a name.
        // Adding or removing an entry before it changes the "slot 3" in the expected texts.
        disk.AddFile(D64Image::Bytes{}, Pattern(300, 4), kClosedPrg, {{5, 0}, {5, 1}});
        disk.AddFile("off disk", Pattern(400, 5), kClosedPrg, {{6, 0}, {6, 1}});
        // The 400 bytes take two sectors. With the first one linked off the disk, its 254 bytes
        // stay readable and the 146 in sector 1 are out of reach.
        disk.SetLink(6, 0, 36, 0);
        // A broken entry hides a later one of the same name from the handler.
        disk.AddBrokenEntry("twin");
        disk.AddFile("twin", Pattern(100, 6));
        disk.AddFile("after", Pattern(300, 7));
        disk.Save(Path("damaged.d64"));
        // Read back from the saved file, so that later comparisons are between the same file at
        // two times.
        before = ReadFile("damaged.d64");
    }

    // The image as saved, before any command ran. Tests compare the file with it at their end to
    // show that reading and salvaging do not write to the disk.
    Bytes before;
};

// One reason for each damaged entry, in directory order. The first must stay the unreadable one,
// since it is also used by index, and the array's size is the number of error lines expected from
// dir and extract. Each text ends in a newline, so a match reaches the end of the line.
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
    // The three are good, the whole twin and after. Damaged entries go to standard error only, so
    // they must not add lines here.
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
    // Unlike dir, info succeeds on a damaged disk: it only counts. 3 files and 5 damaged make up
    // the eight entries.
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
    // Only three of the five damaged entries leave no file behind. The nameless one was saved as
    // "_", and "twin" exists because the whole file of that name was extracted.
    for (const char *name : {"unreadable", "circle", "off disk"}) {
        EXPECT_FALSE(fs::exists(dir / "out" / name)) << name;
        EXPECT_TRUE(Contains(r.err, std::string("\"") + name + "\": ")) << name << " in\n" << r.err;
    }
    EXPECT_TRUE(Contains(r.err, "\"unreadable\": unreadable sector (track 3 sector 1): not extracted "
                                "(--ignore-errors saves the 254 bytes that can be read)\n"))
        << r.err;
    // Extract words its messages differently from dir, but there is again one line for each
    // damaged entry, including the nameless one that was saved.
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
    // The third sector comes out in full, so the salvaged file is 162 bytes longer than the
    // original 600. Only its first 600 bytes can be compared with the pattern.
    EXPECT_EQ(circle.size(), 3u * 254);
    EXPECT_EQ(Prefix(circle, 600), Pattern(600, 3));
    EXPECT_EQ(ReadFile("out/off disk"), Prefix(Pattern(400, 5), 254));
    // The broken twin's first sector does not exist, so not a single byte can be salvaged and its
    // file is empty. It gets a numbered name, which keeps it apart from the whole twin.
    EXPECT_EQ(ReadFile("out/twin.1"), Bytes{});
    EXPECT_TRUE(Contains(r.err, "\"unreadable\": unreadable sector (track 3 sector 1): saved the 254 bytes that can "
                                "be read as \"unreadable\"; 2 of its 3 blocks are missing\n"))
        << r.err;

    // cat and get: without the option a clear refusal and no bytes, with
    // it the bytes that can be read and exit 1.
    r = Tarnex({"cat", "damaged.d64", "unreadable"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Compared in full, not searched, so that any second message would fail here. The hint gives
    // the number of bytes the option would deliver: one sector, 254.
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
    // Checked before the get as well as after it, so that the second check proves the refused get
    // created no file.
    EXPECT_FALSE(fs::exists(dir / "circle"));
    EXPECT_EQ(Tarnex({"get", "damaged.d64", "circle"}).status, 1);
    EXPECT_FALSE(fs::exists(dir / "circle"));
    // On a whole file the option changes nothing: all 600 bytes arrive.
    EXPECT_EQ(Text(Ok({"cat", "damaged.d64", "good", "--ignore-errors"})), Pattern(600, 1));
    EXPECT_EQ(ReadFile("damaged.d64"), before);
}

TEST_F(DamagedDiskTest, CheckNamesEveryDamagedEntry)
{
    ToolResult r = Tarnex({"check", "damaged.d64"});
    EXPECT_EQ(r.status, 1);
    // Check writes its findings to standard output, in words of its own. The broken twin gets the
    // same text as "off disk" because its directory entry itself points to track 36 sector 0.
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

namespace {

// A damaged entry of the very name asked for is the file, as the handler
// finds it: a whole file whose name differs only in case never stands in.
TEST_F(ToolTest, ADamagedEntryOfTheExactNameIsNotReplacedByOneAlike)
{
    D64Image disk;
    disk.Format("case");
    // The broken entry and the whole file differ only in case. Asking for "ab" must fail although
    // "AB" could be read, and asking for "AB" must still deliver it.
    disk.AddBrokenEntry("ab");
    disk.AddFile("AB", Pattern(300, 1));
    disk.Save(Path("case.d64"));
    ToolResult r = Tarnex({"cat", "case.d64", "ab"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty()) << r.out.size() << " bytes delivered";
    EXPECT_TRUE(Contains(r.err, "\"ab\": cannot be read: broken chain")) << r.err;
    EXPECT_EQ(Text(Ok({"cat", "case.d64", "AB"})), Pattern(300, 1));
}

// A file named "$" takes the listing's place; what it holds never names an
// entry.
TEST_F(ToolTest, AFileNamedDollarNamesNoDamagedEntry)
{
    // Builds one line in the form of a directory listing. Name and padding together take 17
    // columns, so "$" gets 16 spaces and "fake" 13. The name must not be longer than 17
    // characters, or the unsigned subtraction wraps around.
    auto line = [](const std::string &name) {
        return "1    \"" + name + "\"" + std::string(17 - name.size(), ' ') + "PRG \n";
    };
    // The file's content looks like a listing with an entry "fake" that the disk does not have.
    // Were it taken for the real directory, "fake" could turn up among the damaged entries and
    // "real" be missed.
    const std::string fake = "0 \"disk\"\n" + line("$") + line("fake") + "663 BLOCKS FREE.\n";
    D64Image disk;
    disk.Format("disk");
    disk.AddFile("$", Text(fake));
    disk.AddFile("real", Pattern(400, 1), kClosedPrg, {{6, 0}, {6, 1}});
    disk.SetLink(6, 0, 36, 0);
    disk.Save(Path("dollar.d64"));
    ToolResult r = Tarnex({"dir", "dollar.d64"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "tarnex: dir: \"real\": cannot be read: broken chain (link to track 36 "
                                "sector 0, which does not exist)\n"))
        << r.err;
    EXPECT_FALSE(Contains(r.err, "fake")) << r.err;
}

class ValidateTest : public ToolTest {
protected:
    // cc1541's own validation of a copy of the image (it is not to touch
    // the image itself); skipped where cc1541 is not installed.
    void PeerAccepts(const std::string &image)
    {
        if (std::string(TARNEX_CC1541).empty())
            return;
        // The copy gets a name of its own so that the tests can go on using the image afterwards.
        // Overwriting lets one test call this more than once for the same image.
        fs::copy_file(Path(image), Path("peer-" + image), fs::copy_options::overwrite_existing);
        ToolResult r = RunProgram(TARNEX_CC1541, {"-V", "peer-" + image}, dir);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // Both output streams are joined, so it does not matter on which one the verdict is
        // printed.
        EXPECT_TRUE(Contains(r.out + r.err, "validation passed")) << r.out << r.err;
    }
};

} // namespace

TEST_F(ValidateTest, RepairsEachKindOfDamage)
{
    D64Image disk;
    disk.Format("crashed");
    disk.AddFile("marked free", Pattern(300, 1), kClosedPrg, {{1, 0}, {1, 1}});
    disk.SetFree(1, 1);
    disk.SetUsed(5, 7);       // in no chain
    // Track 7 has 21 sectors, all of them free here. Only the count byte is changed and the bitmap
    // is left alone, so the repair has to count the bits and arrive at 21.
    disk.BamEntry(7)[0] = 20; // the count disagrees with the bits
    disk.AddFile("unclosed", Pattern(500, 2), D64Image::kSeq, {{2, 0}, {2, 1}});
    disk.AddFile("off disk", Pattern(400, 3), kClosedPrg, {{3, 0}, {3, 1}});
    disk.SetLink(3, 0, 36, 0);
    disk.AddFile("loop", Pattern(600, 4), kClosedPrg, {{4, 0}, {4, 1}, {4, 2}});
    // All three sectors can be followed before the circle closes, so the block count of 3 stays
    // right. That is why "loop" has no block count line among the changes, while "off disk", cut
    // from 2 sectors to 1, has one.
    disk.SetLink(4, 2, 4, 0);
    D64Image::Entry miscounted = disk.AddFile("miscounted", Pattern(100, 5), kClosedPrg, {{6, 0}});
    // Byte 30 of a directory slot is the low byte of the block count. The file has 100 bytes in
    // one sector, so 9 must become 1.
    disk.Slot(miscounted.sector, miscounted.slot)[30] = 9;
    // A sector that cannot be read and is in no chain is simply freed.
    disk.SetUsed(9, 4);
    disk.SetErrorCode(9, 4, 5);
    disk.Save(Path("crashed.d64"));
    Bytes before = ReadFile("crashed.d64");

    // One text for each reported change. A single damage can cause several: cutting "off disk"
    // after track 3 sector 0 also corrects its block count and leaves sector 1 in no chain, to be
    // freed. Only presence and number are checked, not the order.
    std::vector<std::string> changes = {
        "file \"unclosed\": was never closed: closed with the 2 blocks of its chain\n",
        "file \"off disk\": broken chain (link to track 36 sector 0, which does not exist): it ends now at track 3 "
        "sector 0, with the 1 sectors that can be followed\n",
        "file \"off disk\": block count 2 corrected to 1\n",
        "file \"loop\": broken chain (it runs in a circle at track 4 sector 0): it ends now at track 4 sector 2, with "
        "the 3 sectors that can be followed\n",
        "file \"miscounted\": block count 9 corrected to 1\n",
        "track 1: sector 1 of file \"marked free\" marked used (it was marked free)\n",
        "track 3: sector 1 in no chain freed\n",
        "track 5: sector 7 in no chain freed\n",
        "track 7: free count 20 corrected to 21\n",
        "track 9: sector 4 in no chain freed\n",
    };
    ToolResult check = Tarnex({"check", "crashed.d64"});
    EXPECT_EQ(check.status, 1);
    EXPECT_TRUE(Contains(check.out, "\ntarnex validate -- crashed.d64 repairs this disk\n")) << check.out;

    // --dry-run reports the same and writes nothing.
    ToolResult r = Tarnex({"validate", "crashed.d64", "--dry-run"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string &line : changes)
        EXPECT_TRUE(Contains(r.out, line)) << line << "in\n" << r.out;
    // Ten changes and the "nothing written" line make eleven, so an unexpected repair would show
    // up here.
    EXPECT_EQ(Lines(r.out), changes.size() + 1) << r.out;
    EXPECT_TRUE(Contains(r.out, "nothing written (--dry-run)\n"));
    EXPECT_EQ(ReadFile("crashed.d64"), before);

    r = Tarnex({"validate", "crashed.d64"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string &line : changes)
        EXPECT_TRUE(Contains(r.out, line)) << line << "in\n" << r.out;
    EXPECT_EQ(Ok({"check", "crashed.d64"}), "crashed.d64: consistent\n");
    PeerAccepts("crashed.d64");
    // A second run finds nothing, so the first one left no damage that its own repairs had caused.
    EXPECT_EQ(Ok({"validate", "crashed.d64"}), "crashed.d64: nothing to repair\n");

    // Every file keeps what could be followed of it.
    EXPECT_EQ(Text(Ok({"cat", "crashed.d64", "marked free"})), Pattern(300, 1));
    EXPECT_EQ(Text(Ok({"cat", "crashed.d64", "unclosed"})), Pattern(500, 2));
    EXPECT_EQ(Text(Ok({"cat", "crashed.d64", "off disk"})), Prefix(Pattern(400, 3), 254));
    // The cut ends the file at its third sector, but the old end mark was overwritten by the
    // circular link. Only the first 600 bytes are known to be the file's.
    EXPECT_EQ(Prefix(Text(Ok({"cat", "crashed.d64", "loop"})), 600), Pattern(600, 4));
    EXPECT_EQ(Text(Ok({"cat", "crashed.d64", "miscounted"})), Pattern(100, 5));
    D64Image after = D64Image::Load(Path("crashed.d64"));
    EXPECT_EQ(after.Find("unclosed").type, D64Image::kClosed | D64Image::kSeq);
    EXPECT_TRUE(after.IsFree(5, 7));
    // Freeing the sector changes the BAM, not the error information: the code set before the
    // repair is still there.
    EXPECT_EQ(after.ErrorCode(9, 4), 5);
    EXPECT_EQ(after.FreeOnTrack(7), 21);
}

TEST_F(ValidateTest, EndsADirectoryThatRunsInACircle)
{
    D64Image disk;
    disk.Format("circle");
    // A directory sector holds eight entries, so the ninth file needs a second one. The circle
    // then closes behind a sector that holds a file, and all nine must survive the cut.
    for (int i = 0; i < 9; i++)
        disk.AddFile("f" + std::to_string(i), Pattern(10, static_cast<uint8_t>(i)));
    std::vector<D64Image::Ts> chain = disk.DirChain();
    // Stops the test here if there is no second sector, since the next line indexes chain[1].
    ASSERT_EQ(chain.size(), 2u);
    disk.SetLink(chain[1].track, chain[1].sector, 18, 1);
    disk.Save(Path("circle.d64"));
    ToolResult r = Tarnex({"validate", "circle.d64"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "the directory: broken chain (it runs in a circle at track 18 sector 1): it ends now at "
                     "track 18 sector 4\n");
    EXPECT_EQ(Ok({"check", "circle.d64"}), "circle.d64: consistent\n");
    PeerAccepts("circle.d64");
    EXPECT_EQ(D64Image::Load(Path("circle.d64")).Directory().size(), 9u);
}

TEST_F(ValidateTest, ScratchesUnclosedFilesWhenAsked)
{
    D64Image disk;
    disk.Format("splat");
    disk.AddFile("kept", Text("kept"));
    // Without kClosed the file counts as never closed. By default validate would close it with its
    // 2 blocks; with --scratch-unclosed the entry goes and both sectors are freed.
    disk.AddFile("unclosed", Pattern(500), D64Image::kPrg, {{2, 0}, {2, 1}});
    disk.Save(Path("splat.d64"));
    ToolResult r = Tarnex({"validate", "splat.d64", "--scratch-unclosed"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "file \"unclosed\": was never closed: scratched, its sectors freed\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "track 2: sectors 0-1 in no chain freed\n")) << r.out;
    EXPECT_EQ(Ok({"check", "splat.d64"}), "splat.d64: consistent\n");
    PeerAccepts("splat.d64");
    D64Image after = D64Image::Load(Path("splat.d64"));
    EXPECT_EQ(after.Directory().size(), 1u);
    EXPECT_TRUE(after.IsFree(2, 0));
    EXPECT_EQ(Text(Ok({"cat", "splat.d64", "kept"})), Text("kept"));
}

TEST_F(ValidateTest, WhatItCannotMendIsRefusedOrLeft)
{
    struct Case {
        const char *what;
        // A plain function pointer, so the lambdas in the table cannot capture anything; all they
        // work on is the disk passed in.
        void (*damage)(D64Image &);
        int status;
        const char *message; // on standard error when refused, else in the report
    } cases[] = {
        {"directory off the disk", [](D64Image &d) { d.SetLink(18, 1, 40, 0); }, 1,
         "tarnex: validate: the directory cannot be read: broken chain (link to track 40 sector 0, which does not "
         "exist); bad.d64 is left unchanged\n"},
        {"directory unreadable", [](D64Image &d) { d.SetErrorCode(18, 1, 4); }, 1,
         "tarnex: validate: the directory cannot be read: unreadable sector (track 18 sector 1); bad.d64 is left "
         "unchanged\n"},
        {"directory past 18 sectors",
         [](D64Image &d) {
             // Sector 1 of track 18 is there already, and sectors 2 to 18 bring the chain to 18.
             // Track 19 sector 0 is then the 19th, one past the limit.
             for (int sector = 2; sector <= 18; sector++)
                 d.AppendDirSector(18, sector);
             d.AppendDirSector(19, 0);
         },
         1,
         "tarnex: validate: the directory cannot be read: broken chain (it goes on past 18 sectors); bad.d64 is "
         "left unchanged\n"},
        {"file unreadable",
         [](D64Image &d) {
             d.AddFile("bad", Pattern(600), kClosedPrg, {{3, 0}, {3, 1}, {3, 2}});
             d.SetErrorCode(3, 1, 5);
             // A used sector in no chain, which validate would normally free. That the image stays
             // unchanged shows the refusal holds back this harmless repair too.
             d.SetUsed(9, 0);
         },
         1,
         "tarnex: validate: file \"bad\": unreadable sector (track 3 sector 1), so the rest of its chain is unknown "
         "and would be freed; bad.d64 is left unchanged\n"},
        {"shared sectors",
         [](D64Image &d) {
             d.AddFile("tail", Pattern(300), kClosedPrg, {{4, 0}, {4, 1}});
             d.AddFile("shares", Text("x"), D64Image::kClosed | D64Image::kSeq, {{4, 2}});
             // "shares" occupied only sector 2; linked to sector 1 it now runs into the end of
             // "tail". No owner can be chosen, so the conflict is reported and the command fails.
             d.SetLink(4, 2, 4, 1);
         },
         1, "track 4 sector 1 belongs to both file \"tail\" and file \"shares\": left as it is\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        D64Image disk;
        // Each case starts from a fresh disk, but under the same file name, because the expected
        // messages contain "bad.d64".
        disk.Format("bad");
        disk.AddFile("other", Text("other"));
        c.damage(disk);
        disk.Save(Path("bad.d64"));
        Bytes before = ReadFile("bad.d64");
        ToolResult r = Tarnex({"validate", "bad.d64"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(Contains(r.err + r.out, c.message)) << r.out << r.err;
        EXPECT_EQ(ReadFile("bad.d64"), before);
    }
}

TEST_F(ValidateTest, KeepsTheSectorsOfADelEntry)
{
    // A closed DEL entry is no file to the handler, but the 1541's validate
    // follows its chain and keeps it; cc1541 counts its sectors as free, so
    // it is no judge here.
    D64Image disk;
    disk.Format("del");
    disk.AddFile("separator", Pattern(300), D64Image::kClosed | D64Image::kDel, {{8, 0}, {8, 1}});
    disk.SetFree(8, 1);
    // Another, before the file whose sectors it shares, takes none of them.
    D64Image::Entry line;
    line.type = D64Image::kClosed | D64Image::kDel;
    line.name = D64Image::HostName("----");
    // This entry points at the first sector of "program", added next. If its chain were counted as
    // its own, check would report sectors belonging to two files; the exact comparison of the
    // output below rules that out.
    line.first = {10, 0};
    disk.AddEntry(line);
    disk.AddFile("program", Pattern(300, 1), kClosedPrg, {{10, 0}, {10, 1}});
    disk.Save(Path("del.d64"));
    ToolResult check = Tarnex({"check", "del.d64"});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out, "track 8 sector 1 belongs to file \"separator\" but is marked free\n"
                         "tarnex validate -- del.d64 repairs this disk\n");
    ToolResult r = Tarnex({"validate", "del.d64"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The whole output is this one line: sector 1 is marked used again, and neither the second DEL
    // entry nor "program" leads to a change.
    EXPECT_EQ(r.out, "track 8: sector 1 of file \"separator\" marked used (it was marked free)\n");
    EXPECT_EQ(Ok({"check", "del.d64"}), "del.d64: consistent\n");
    D64Image after = D64Image::Load(Path("del.d64"));
    EXPECT_FALSE(after.IsFree(8, 0));
    EXPECT_FALSE(after.IsFree(8, 1));
}
