// The tool on disks as other tools and the 1541 itself write them: capitals
// at 0xC1-0xDA, names that differ only in letter case, locked files.
#include "d64_image.h"
#include "tool_runner.h"

namespace {

// Each test builds a disk in memory with D64Image, saves it as an image file, then runs the tool's
// commands on that file and compares listings, contents, error texts or raw bytes. Building the
// disk through D64Image lets a test choose the name bytes and the type byte itself. The commands
// of a test share one image and depend on their order, as later expectations count on what earlier
// commands changed.
class ForeignNamesTest : public ToolTest {
protected:
    // Writes to Path(image) but returns the bare name, which is what the commands are given.
    std::string Save(const D64Image &disk, const std::string &image)
    {
        disk.Save(Path(image));
        return image;
    }
};

} // namespace

TEST_F(ForeignNamesTest, CapitalsOfOtherToolsAreCapitals)
{
    D64Image disk;
    // 0xCD is 0xC1 + 12, the thirteenth letter, so a capital M; the plain 'Y' (0x59) after it
    // reads as a small y.
    disk.Format(D64Image::Bytes{0xCD, 'Y', ' ', 0xC4, 'I', 'S', 'K'});
    disk.AddFile(D64Image::Bytes{0xCD, 'I', 'X', 'E', 'D', ' ', 0xC3, 'A', 'S', 'E'}, Pattern(40, 1));
    disk.AddFile(D64Image::Bytes{0xC8, 0xC5, 0xCC, 0xCC, 0xCF}, Pattern(300, 2));
    std::string image = Save(disk, "caps.d64");

    // A block holds 254 bytes of a file, so 40 bytes take 1 block and 300 take 2.
    EXPECT_EQ(Ok({"dir", image}), "Mixed Case            40    1 PRG\n"
                                  "HELLO                300    2 PRG\n");
    EXPECT_EQ(Text(Ok({"cat", image, "Mixed Case"})), Pattern(40, 1));
    // No file is named exactly "hello", so the one that differs only in case is found.
    EXPECT_EQ(Text(Ok({"cat", image, "hello"})), Pattern(300, 2));
    EXPECT_NE(Ok({"ls", image}).find("0 \"My Disk         \" yy 2a"), std::string::npos);

    // Once every capital read as an underscore, and this replaced HELLO.
    WriteFile("under", Text("new"));
    Ok({"put", image, "under", "_____"});
    EXPECT_EQ(Ok({"dir", image}), "Mixed Case            40    1 PRG\n"
                                  "HELLO                300    2 PRG\n"
                                  "_____                  3    1 PRG\n");

    // What the tool writes, the 1541's own way.
    Ok({"put", image, "under", "New"});
    Ok({"relabel", image, "Games"});
    D64Image back = D64Image::Load(Path(image));
    // Compares stored bytes, not a listing: a capital N goes to disk as 0xCE, small letters as
    // 0x45 and 0x57.
    EXPECT_EQ(back.Find(D64Image::Bytes{0xCE, 'E', 'W'}).name, (D64Image::Bytes{0xCE, 'E', 'W'}));
    EXPECT_EQ(D64Image::Trimmed(back.Bam().subspan(144, 16)), (D64Image::Bytes{0xC7, 'A', 'M', 'E', 'S'}));
}

TEST_F(ForeignNamesTest, NamesThatDifferOnlyInCaseAreTwoFiles)
{
    D64Image disk = D64Image();
    disk.Format("case");
    disk.AddFile("ab", Pattern(10, 1));
    disk.AddFile("AB", Pattern(20, 2));
    std::string image = Save(disk, "case.d64");

    EXPECT_EQ(Text(Ok({"cat", image, "ab"})), Pattern(10, 1));
    EXPECT_EQ(Text(Ok({"cat", image, "AB"})), Pattern(20, 2));
    WriteFile("new", Pattern(30, 3));
    // The exact match must win: "ab" comes first in the directory and would be overwritten by a
    // search that ignored case.
    Ok({"put", image, "new", "AB"});
    EXPECT_EQ(Ok({"dir", image}), "ab                    10    1 PRG\n"
                                  "AB                    30    1 PRG\n");
    // Kept so that the second rm starts again from a disk with both files.
    const Bytes both = ReadFile(image);
    Ok({"rm", image, "AB"});
    EXPECT_EQ(Ok({"dir", image}), "ab                    10    1 PRG\n");
    EXPECT_EQ(Text(Ok({"cat", image, "ab"})), Pattern(10, 1));
    // Each name finds its own file, however the two are given.
    WriteFile("case.d64", both);
    Ok({"rm", image, "AB", "ab"});
    EXPECT_EQ(Ok({"dir", image}), "");
    // A second name alike to one deleted finds nothing more to delete.
    disk.Format("case");
    disk.AddFile("ab", Pattern(10, 1));
    Save(disk, "case.d64");
    Ok({"rm", image, "ab", "AB"});
    EXPECT_EQ(Ok({"dir", image}), "");
}

TEST_F(ForeignNamesTest, LockedFilesAreNeitherDeletedNorReplaced)
{
    D64Image disk;
    disk.Format("locks");
    disk.AddFile("plain", Pattern(10, 1));
    disk.AddFile("Guard", Pattern(300, 2), D64Image::kClosed | D64Image::kLocked | D64Image::kPrg);
    std::string image = Save(disk, "locks.d64");
    const Bytes before = ReadFile(image);

    EXPECT_EQ(Ok({"dir", image}), "plain                 10    1 PRG\n"
                                  "Guard                300    2 PRG<\n");
    // The petscii field shows the name as stored: the G of Guard is c7, its small u is 55.
    EXPECT_EQ(Ok({"dir", "--json", image}),
              "[{\"name\": \"plain\", \"petscii\": \"504c41494e\", \"bytes\": 10, \"blocks\": 1, \"type\": \"PRG\", \"locked\": false, \"closed\": true},\n"
              " {\"name\": \"Guard\", \"petscii\": \"c755415244\", \"bytes\": 300, \"blocks\": 2, \"type\": \"PRG\", \"locked\": true, \"closed\": true}]\n");
    EXPECT_EQ(Text(Ok({"cat", image, "guard"})), Pattern(300, 2));

    // All or none: plain stays with the locked file.
    ToolResult r = Tarnex({"rm", image, "plain", "Guard"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tarnex: rm: \"Guard\": object is protected from deletion\n");
    WriteFile("new", Text("x"));
    // "guard" finds the locked Guard, so this put would be a replacement; the error quotes the
    // name as typed.
    r = Tarnex({"put", image, "new", "guard"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tarnex: put: \"guard\": file is write protected\n");
    // Compared with the bytes saved before both refused commands, so neither may have changed
    // anything.
    EXPECT_EQ(ReadFile(image), before);

    // Renamed as ever, and still locked.
    Ok({"mv", image, "Guard", "Warden"});
    EXPECT_EQ(Ok({"dir", image}), "plain                 10    1 PRG\n"
                                  "Warden               300    2 PRG<\n");
}
