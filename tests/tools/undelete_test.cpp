// Scratched files: listed with ls --deleted, brought back by undelete as the
// 1541's own scratch left them, or refused with the reason and nothing
// changed.
#include "d64_image.h"
#include "tool_runner.h"

namespace {

using DiskBytes = D64Image::Bytes;

// The helper edits the image directly through D64Image and not through the tool, so the tests can
// scratch an entry whose chain is shared, broken or still marked used.
class UndeleteTest : public ToolTest {
protected:
    // A scratch as the drive makes it: the type byte 0, the chain's sectors
    // freed, the name, first sector and block count kept.
    static void Scratch(D64Image &disk, const D64Image::Entry &e)
    {
        // The slot number counts on through the whole directory while a directory sector holds
        // eight entries, so slot 10 is entry 2 of its sector. Offset 2 is the type byte, behind
        // the two link bytes.
        disk.Slot(e.sector, e.slot % 8)[2] = 0;
        // The chain is followed from the first sector, so the cleared type byte does not matter.
        // Only the BAM changes: links and data stay in the sectors, and undelete depends on them.
        for (const auto &ts : disk.ReadChain(e.first).sectors)
            disk.SetFree(ts.track, ts.sector);
    }
};

} // namespace

TEST_F(UndeleteTest, ScratchedFilesComeBackAsTheyWere)
{
    Ok({"format", "work.d64", "work"});
    WriteFile("big", Pattern(3000, 1));
    WriteFile("notes", Pattern(600, 2));
    WriteFile("keep", Pattern(300, 3));
    Ok({"put", "--files", "work.d64", "big", "notes", "keep"});
    Ok({"rm", "work.d64", "big", "notes"});
    // A block holds 254 data bytes: 3000 bytes fill 11 blocks and leave 206 for a twelfth, and 600
    // fill two and leave 92 for a third.
    EXPECT_EQ(Ok({"ls", "--deleted", "work.d64"}), "12   \"big\"              recoverable\n"
                                                  "3    \"notes\"            recoverable\n");
    // Kept from before the first undelete, so that both programs can start from the same scratched
    // disk further down.
    const Bytes scratched = ReadFile("work.d64");

    Ok({"undelete", "work.d64", "big"});
    // Scratching wiped out the type, so it has to be given here; "big" above names none and comes
    // back as PRG.
    Ok({"undelete", "work.d64", "NOTES", "seq"}); // alike but for case
    EXPECT_EQ(Ok({"dir", "work.d64"}), "big                 3000   12 PRG\n"
                                       "notes                600    3 SEQ\n"
                                       "keep                 300    2 PRG\n");
    EXPECT_EQ(Text(Ok({"cat", "work.d64", "big"})), Pattern(3000, 1));
    EXPECT_EQ(Text(Ok({"cat", "work.d64", "notes"})), Pattern(600, 2));
    EXPECT_EQ(Ok({"check", "work.d64"}), "work.d64: consistent\n");
    EXPECT_EQ(Ok({"ls", "--deleted", "work.d64"}), "");

    // cc1541's own restore of whole chains (as PRG files) makes the same
    // image, byte for byte.
    if (std::string(TARNEX_CC1541).empty())
        GTEST_SKIP() << "cc1541 is not installed (scripts/install-deps installs it)";
    WriteFile("peer.d64", scratched);
    WriteFile("ours.d64", scratched);
    ToolResult r = RunProgram(TARNEX_CC1541, {"-q", "-R", "1", "peer.d64"}, dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Ok({"undelete", "ours.d64", "big"});
    // Given as prg here, not seq as above, because the type byte is part of the comparison.
    Ok({"undelete", "ours.d64", "notes", "prg"});
    EXPECT_EQ(ReadFile("ours.d64"), ReadFile("peer.d64"));
}

TEST_F(UndeleteTest, WhatCannotComeBackIsRefusedAndNothingChanges)
{
    D64Image disk;
    disk.Format("refusals");
    // Slots are taken before anything is scratched: a new entry takes the
    // first scratched slot, as on the drive.
    D64Image::Entry reused = disk.AddFile("reused", Pattern(600, 1));
    const std::vector<D64Image::Ts> sectors = disk.ReadChain(reused.first).sectors;
    // The 300 bytes take two sectors, the first two of the three that "reused" had, so the
    // scratched entry now points into a live file.
    D64Image::Entry holder = disk.AddFile("holder", Pattern(300, 2), D64Image::kClosed | D64Image::kPrg, {sectors[0], sectors[1]});
    D64Image::Entry marked = disk.AddFile("marked", Pattern(100, 3));
    D64Image::Entry broken = disk.AddFile("broken", Pattern(600, 4));
    // Two entries share this name and only the first is scratched below, so the second still
    // occupies the name when undelete is asked for it.
    D64Image::Entry twice = disk.AddFile("twice", Pattern(100, 5));
    disk.AddFile("twice", Pattern(100, 6));
    for (const D64Image::Entry &e : {reused, marked, broken, twice})
        Scratch(disk, e);
    // Scratching "reused" followed the chain from a first sector that is now the holder's, and so
    // freed the holder's sectors. They are marked used again to leave "holder" a sound file.
    for (const D64Image::Ts &ts : disk.ReadChain(holder.first).sectors)
        disk.SetUsed(ts.track, ts.sector);
    // Used in the BAM but in no file's chain, so the refusal has to come from the BAM alone.
    disk.SetUsed(marked.first.track, marked.first.sector);
    disk.SetLink(broken.first.track, broken.first.sector, 36, 0);
    disk.Save(Path("refusals.d64"));
    const Bytes before = ReadFile("refusals.d64");

    const std::string holds = "track " + std::to_string(reused.first.track) + " sector " +
                              std::to_string(reused.first.sector) + " belongs to file \"holder\"";
    const std::string used = "track " + std::to_string(marked.first.track) + " sector " +
                             std::to_string(marked.first.sector) + " is marked used in the BAM";
    const std::string leaves = "link to track 36 sector 0, which does not exist";
    std::string listed = Ok({"ls", "--deleted", "refusals.d64"});
    EXPECT_TRUE(Contains(listed, "3    \"reused\"           " + holds + "\n")) << listed;
    EXPECT_TRUE(Contains(listed, "1    \"marked\"           " + used + "\n")) << listed;
    EXPECT_TRUE(Contains(listed, "3    \"broken\"           ")) << listed;
    EXPECT_TRUE(Contains(listed, leaves)) << listed;

    // The error pointers borrow from the strings above, which must outlive the table. A row
    // without a status expects 1; the rows with an unusable type expect 2.
    const struct {
        std::vector<std::string> args;
        const char *error;
        int status = 1;
    } cases[] = {
        {{"reused"}, holds.c_str()},
        {{"marked"}, used.c_str()},
        {{"broken"}, leaves.c_str()},
        {{"twice"}, "\"twice\": a file of this name is on the disk"},
        {{"holder"}, "\"holder\": a file of this name is on the disk"},
        {{"nothing"}, "\"nothing\": no scratched file of this name"},
        {{"reused", "rel"}, "REL files cannot be written", 2},
        {{"reused", "exe"}, "\"exe\" is no file type: say prg, seq, usr or del", 2},
        {{"re~zz"}, "name has a malformed escape"},
    };
    // The cases share one image that is not restored in between, so each comparison with the saved
    // bytes also shows that the next case starts from the same disk.
    for (const auto &c : cases) {
        std::vector<std::string> args{"undelete", "refusals.d64"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ToolResult r = Tarnex(args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_TRUE(Contains(r.err, c.error)) << r.err;
        EXPECT_EQ(ReadFile("refusals.d64"), before) << c.args[0];
    }
}
