// Capitals and letter case through packets: capitals as the 1541's shifted
// keys and the common disk tools write them (0xC1-0xDA) read as capitals,
// capitals we write go there too, and names that differ only in case are
// distinct files, each found by its own name.
#include <string>
#include <vector>

#include <host/host.h>

#include "handler_state.h"
#include "scenario.h"

namespace {

using ByteVec = D64Image::Bytes;

ByteVec Copy(std::span<const uint8_t> span) { return ByteVec(span.begin(), span.end()); }

class LetterCaseTest : public Scenario {
protected:
    SIPTR Delete(const char *name) { return DoNamed(ACTION_DELETE_OBJECT, 0, name); }

    std::vector<std::string> Scan()
    {
        struct FileInfoBlock *fib = HostAllocFIB();
        const SIPTR fibArg = static_cast<SIPTR>(MKBADDR(fib));
        std::vector<std::string> names;
        EXPECT_EQ(Do(ACTION_EXAMINE_OBJECT, 0, fibArg), DOSTRUE);
        names.push_back(std::string(fib->fib_FileName + 1, UBYTE(fib->fib_FileName[0])));
        while (Do(ACTION_EXAMINE_NEXT, 0, fibArg) == DOSTRUE)
            names.push_back(std::string(fib->fib_FileName + 1, UBYTE(fib->fib_FileName[0])));
        HostFreeFIB(fib);
        return names;
    }

    std::string Listing()
    {
        ByteVec text = GetFile("$");
        return std::string(text.begin(), text.end());
    }
};

TEST_F(LetterCaseTest, ShiftedCapitalsReadAsCapitals)
{
    D64Image disk;
    disk.Format(ByteVec{0xCD, 'Y', ' ', 0xC4, 'I', 'S', 'K'});
    disk.AddFile(ByteVec{0xCD, 'I', 'X', 'E', 'D', ' ', 0xC3, 'A', 'S', 'E'}, Bytes(40, 1));
    disk.AddFile(ByteVec{0xC8, 0xC5, 0xCC, 0xCC, 0xCF}, Bytes(300, 2));
    disk.AddFile(ByteVec{0x61, 0x7A, '1'}, Bytes(5, 3)); // capitals of older handlers
    Start(disk);

    // Those of older handlers read as escapes, a form of their own, yet a
    // name that finds no file exactly finds them as capitals.
    EXPECT_EQ(Scan(), (std::vector<std::string>{"My Disk", "Mixed Case", "HELLO", "~61~7a1"}));
    EXPECT_EQ(GetFile("Mixed Case"), Bytes(40, 1));
    EXPECT_EQ(GetFile("mixed case"), Bytes(40, 1));
    EXPECT_EQ(GetFile("HELLO"), Bytes(300, 2));
    EXPECT_EQ(GetFile("az1"), Bytes(5, 3));
    EXPECT_EQ(GetFile("AZ1"), Bytes(5, 3));
    EXPECT_EQ(GetFile(":~61~7A1"), Bytes(5, 3));
    std::string listing = Listing();
    EXPECT_NE(listing.find("\"My Disk         \" yy 2a"), std::string::npos) << listing;
    EXPECT_NE(listing.find("2    \"HELLO\"            PRG \n"), std::string::npos) << listing;

    // A name of underscores is a name of its own: it no longer reads alike
    // with HELLO, so writing it leaves HELLO alone.
    PutFile("_____", Bytes(7, 4));
    EXPECT_EQ(GetFile("HELLO"), Bytes(300, 2));
    EXPECT_EQ(GetFile("_____"), Bytes(7, 4));
    EXPECT_EQ(hs.entryCount, 4);
}

TEST_F(LetterCaseTest, CapitalsAreWrittenAsTheShiftedKeysTypeThem)
{
    Start(Formatted("x"));
    PutFile("New File", Bytes(3));
    BSTR to = HostAllocBSTR("Zz");
    EXPECT_EQ(DoNamed(ACTION_RENAME_OBJECT, 0, "new file", 0, static_cast<SIPTR>(to)), DOSTRUE);
    HostFreeBSTR(to);
    PutFile("Q", Bytes(1));
    BSTR label = HostAllocBSTR("Games");
    EXPECT_EQ(Do(ACTION_RENAME_DISK, static_cast<SIPTR>(label)), DOSTRUE);
    HostFreeBSTR(label);
    WriteBack();

    D64Image disk = OnDisk();
    std::vector<D64Image::Entry> entries = disk.Directory();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, (ByteVec{0xDA, 0x5A}));
    EXPECT_EQ(entries[1].name, (ByteVec{0xD1}));
    EXPECT_EQ(Copy(disk.Bam().subspan(144, 6)), (ByteVec{0xC7, 0x41, 0x4D, 0x45, 0x53, 0xA0}));
    EXPECT_EQ(Copy(disk.Bam().subspan(162, 2)), (ByteVec{0x59, 0x59})) << "the disk ID stays as it is";
    EXPECT_EQ(Scan(), (std::vector<std::string>{"Games", "Zz", "Q"}));
}

TEST_F(LetterCaseTest, NamesThatDifferOnlyInCaseAreEachFoundByTheirOwn)
{
    // ab before AB, and XY before xy: whichever comes first, the exact name
    // finds its own file.
    D64Image disk = Formatted("case");
    disk.AddFile("ab", Bytes(10, 1));
    disk.AddFile("AB", Bytes(20, 2));
    disk.AddFile("XY", Bytes(30, 3));
    disk.AddFile("xy", Bytes(40, 4));
    disk.AddFile("Cd", Bytes(50, 5));
    Start(disk);

    EXPECT_EQ(GetFile("ab"), Bytes(10, 1));
    EXPECT_EQ(GetFile("AB"), Bytes(20, 2));
    EXPECT_EQ(GetFile("XY"), Bytes(30, 3));
    EXPECT_EQ(GetFile("xy"), Bytes(40, 4));
    // A name no entry holds exactly: the first alike regardless of case.
    EXPECT_EQ(GetFile("Ab"), Bytes(10, 1));
    EXPECT_EQ(GetFile("xY"), Bytes(30, 3));

    // Replaced and deleted by their own names.
    PutFile("AB", Bytes(25, 6));
    EXPECT_EQ(Delete("XY"), DOSTRUE);
    // Writing CD opens Cd, the one file of that name; nothing is added.
    PutFile("CD", Bytes(55, 7));
    EXPECT_EQ(hs.entryCount, 5);
    WriteBack();

    D64Image onDisk = OnDisk();
    EXPECT_EQ(onDisk.ReadFile("ab"), Bytes(10, 1));
    EXPECT_EQ(onDisk.ReadFile("AB"), Bytes(25, 6));
    EXPECT_EQ(onDisk.ReadFile("xy"), Bytes(40, 4));
    EXPECT_EQ(onDisk.ReadFile("Cd"), Bytes(55, 7));
    EXPECT_THROW(onDisk.Find("XY"), std::exception);

    // An exact name whose chain cannot be followed is not stood in for by
    // a file that differs from it in case.
    D64Image broken = Formatted("case");
    D64Image::Entry bad = broken.AddFile("Ef", Bytes(300, 8));
    broken.SetLink(bad.first.track, bad.first.sector, 36, 0);
    broken.AddFile("ef", Bytes(10, 9));
    Remove();
    Insert(broken);
    EXPECT_EQ(Open(ACTION_FINDINPUT, "Ef"), nullptr);
    EXPECT_EQ(res2, ERROR_OBJECT_NOT_FOUND);
    EXPECT_EQ(GetFile("ef"), Bytes(10, 9));
}

} // namespace
