// File types, locks and DEL entries through the handler's extensions of the
// packet set: ACTION_SET_PROTECT, ACTION_SET_COMMENT, the scan of every
// entry, ACTION_TARNEX_INTERLEAVE; and DEL entries (the listing's art) as
// objects that are looked up after the files, read, deleted and kept in
// place by $opt.
#include <string>
#include <vector>

#include <host/host.h>

#include "extensions.h"
#include "handler_state.h"
#include "scenario.h"

namespace {

using ByteVec = D64Image::Bytes;
using Ts = D64Image::Ts;

constexpr uint8_t kClosed = D64Image::kClosed;

const struct FileLock *LockOf(BPTR lock) { return static_cast<const struct FileLock *>(BADDR(lock)); }

struct Listed {
    std::string name, comment;
    LONG size = 0, blocks = 0, protection = 0;
    bool operator==(const Listed &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Listed &l)
{
    return out << '{' << l.name << ' ' << l.comment << ' ' << l.size << ' ' << l.blocks << ' ' << l.protection
               << '}';
}

class FileTypesTest : public Scenario {
protected:
    struct FileInfoBlock *fib = nullptr;

    void SetUp() override { fib = HostAllocFIB(); }
    void TearDown() override
    {
        Scenario::TearDown();
        HostFreeFIB(fib);
    }

    // The directory as a scan reports it: of every entry, or as the
    // platform's packets alone report it.
    std::vector<Listed> Scan(bool every)
    {
        std::vector<Listed> out;
        EXPECT_EQ(Do(ACTION_EXAMINE_OBJECT, 0, static_cast<SIPTR>(MKBADDR(fib))), DOSTRUE);
        fib->fib_Comment[0] = 0;
        if (every)
            fib->fib_DiskKey |= EXAMINE_EVERY_ENTRY;
        while (Do(ACTION_EXAMINE_NEXT, 0, static_cast<SIPTR>(MKBADDR(fib))) == DOSTRUE) {
            out.push_back({std::string(&fib->fib_FileName[1], static_cast<UBYTE>(fib->fib_FileName[0])),
                           std::string(&fib->fib_Comment[1], static_cast<UBYTE>(fib->fib_Comment[0])),
                           fib->fib_Size, fib->fib_NumBlocks, fib->fib_Protection});
            EXPECT_EQ(fib->fib_DiskKey & EXAMINE_EVERY_ENTRY, every ? EXAMINE_EVERY_ENTRY : 0);
        }
        EXPECT_EQ(res2, ERROR_NO_MORE_ENTRIES);
        return out;
    }

    SIPTR Named(LONG type, const char *name, SIPTR arg4)
    {
        BSTR bstr = HostAllocBSTR(reinterpret_cast<CONST_STRPTR>(name));
        SIPTR res1 = Do(type, 0, 0, static_cast<SIPTR>(bstr), arg4);
        HostFreeBSTR(bstr);
        return res1;
    }
    SIPTR Protect(const char *name, LONG mask) { return Named(ACTION_SET_PROTECT, name, mask); }
    SIPTR Retype(const char *name, const char *type)
    {
        BSTR bstr = HostAllocBSTR(reinterpret_cast<CONST_STRPTR>(type));
        SIPTR res1 = Named(ACTION_SET_COMMENT, name, static_cast<SIPTR>(bstr));
        HostFreeBSTR(bstr);
        return res1;
    }
    uint8_t TypeOnDisk(int slot)
    {
        WriteBack();
        return OnDisk().Directory().at(static_cast<size_t>(slot)).type;
    }

    static D64Image::Entry Art(const char *name, Ts first = {}, uint16_t blocks = 0)
    {
        D64Image::Entry e;
        e.type = kClosed | D64Image::kDel;
        e.name = D64Image::HostName(name);
        e.first = first;
        e.blocks = blocks;
        return e;
    }
};

// Every type byte's comment in a scan of every entry, as the listing names
// the type; a plain scan reports neither comments nor DEL entries.
TEST_F(FileTypesTest, ScanOfEveryEntryNamesEachType)
{
    const struct {
        uint8_t type;
        const char *comment;
    } cases[] = {
        {0x82, "PRG"}, {0x81, "SEQ"}, {0x83, "USR"}, {0x84, "REL"}, {0x02, "*PRG"},
        {0xC1, "SEQ"}, {0x01, "*SEQ"}, {0x85, "ELh"}, {0x8F, "h?u"}, {0xB2, "PRG"},
    };
    D64Image disk = Formatted();
    std::vector<Listed> every, plain;
    int n = 0;
    for (const auto &c : cases) {
        std::string name = "F" + std::to_string(n++);
        disk.AddFile(name, Bytes(10), c.type);
        Listed l{name, c.comment, 10, 1, (c.type & 0x40) ? LONG{FIBF_WRITE | FIBF_DELETE} : 0};
        every.push_back(l);
        l.comment = "";
        plain.push_back(l);
    }
    disk.AddEntry(Art("ART"));
    every.push_back({"ART", "DEL", 0, 0, 0});
    disk.AddFile("last", Bytes(300), kClosed | D64Image::kUsr);
    every.push_back({"last", "USR", 300, 2, 0});
    plain.push_back({"last", "", 300, 2, 0});
    Start(disk);

    EXPECT_EQ(Scan(true), every);
    EXPECT_EQ(Scan(false), plain);
}

TEST_F(FileTypesTest, SetProtectLocksAndUnlocks)
{
    D64Image disk = Formatted();
    disk.AddFile("prog", Bytes(10));
    disk.AddFile("log", Bytes(10), D64Image::kSeq); // never closed
    disk.AddEntry(Art("ART"));
    Start(disk);
    const struct {
        const char *name;
        int slot;
        LONG mask;
        uint8_t type;
    } cases[] = {
        {"prog", 0, FIBF_WRITE | FIBF_DELETE, 0xC2},
        {"prog", 0, 0, 0x82},
        {"PROG", 0, FIBF_WRITE, 0xC2},
        {"prog", 0, FIBF_READ | FIBF_EXECUTE | FIBF_ARCHIVE, 0x82}, // bits the disk cannot keep
        {"log", 1, FIBF_DELETE, 0x41},
        {"ART", 2, FIBF_WRITE | FIBF_DELETE, 0xC0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.mask));
        ASSERT_EQ(Protect(c.name, c.mask), DOSTRUE) << res2;
        EXPECT_EQ(TypeOnDisk(c.slot), c.type);
    }
    // The lock holds as the 1541's: neither deleted nor written.
    EXPECT_EQ(DoNamed(ACTION_DELETE_OBJECT, 0, "log"), DOSFALSE);
    EXPECT_EQ(res2, ERROR_DELETE_PROTECTED);
    EXPECT_EQ(Open(ACTION_FINDOUTPUT, "log"), nullptr);
    EXPECT_EQ(res2, ERROR_WRITE_PROTECTED);
}

TEST_F(FileTypesTest, SetProtectAndCommentRefuseWhatHasNoEntry)
{
    D64Image disk = Formatted();
    disk.AddFile("prog", Bytes(10));
    Start(disk);
    const ByteVec before = DiskBytes();
    for (LONG type : {ACTION_SET_PROTECT, ACTION_SET_COMMENT}) {
        SCOPED_TRACE(type);
        auto send = [&](const char *name) {
            return type == ACTION_SET_PROTECT ? Protect(name, FIBF_WRITE) : Retype(name, "SEQ");
        };
        EXPECT_EQ(send("missing"), DOSFALSE);
        EXPECT_EQ(res2, ERROR_OBJECT_NOT_FOUND);
        EXPECT_EQ(send("$d64"), DOSFALSE);
        EXPECT_EQ(res2, ERROR_OBJECT_WRONG_TYPE);
        EXPECT_EQ(send("a/b"), DOSFALSE);
        EXPECT_EQ(res2, ERROR_INVALID_COMPONENT_NAME);
    }
    WriteBack();
    EXPECT_EQ(DiskBytes(), before);

    Remove();
    Insert(disk, true);
    EXPECT_EQ(Protect("prog", FIBF_WRITE), DOSFALSE);
    EXPECT_EQ(res2, ERROR_DISK_WRITE_PROTECTED);
    EXPECT_EQ(Retype("prog", "SEQ"), DOSFALSE);
    EXPECT_EQ(res2, ERROR_DISK_WRITE_PROTECTED);
}

// The type's low bits change; lock and closed bits stay. What a type
// cannot become is refused with nothing changed.
TEST_F(FileTypesTest, SetCommentChangesTheType)
{
    D64Image disk = Formatted();
    disk.AddFile("prog", Bytes(10), kClosed | D64Image::kLocked | D64Image::kPrg);
    disk.AddFile("rel", Bytes(10), kClosed | D64Image::kRel);
    Start(disk);
    const struct {
        const char *name, *type;
        LONG answer;
        uint8_t after;
    } cases[] = {
        {"prog", "seq", DOSTRUE, 0xC1},
        {"prog", "Usr", DOSTRUE, 0xC3},
        {"prog", "PRG", DOSTRUE, 0xC2},
        {"prog", "PRG", DOSTRUE, 0xC2},
        {"prog", "REL", ERROR_OBJECT_WRONG_TYPE, 0xC2},
        {"prog", "PRGX", ERROR_OBJECT_WRONG_TYPE, 0xC2},
        {"prog", "", ERROR_OBJECT_WRONG_TYPE, 0xC2},
        {"prog", "?hu", ERROR_OBJECT_WRONG_TYPE, 0xC2},
        {"rel", "PRG", ERROR_OBJECT_WRONG_TYPE, 0x84},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.type);
        SIPTR res1 = Retype(c.name, c.type);
        EXPECT_EQ(c.answer == DOSTRUE ? res1 : res2, c.answer);
        EXPECT_EQ(TypeOnDisk(c.name == std::string("rel") ? 1 : 0), c.after);
    }
    EXPECT_EQ(OnDisk().ReadFile("prog"), Bytes(10));
}

// A file with data becomes a DEL entry with its chain, and back; an empty
// one becomes an art entry without data, its sector freed, as cc1541 -L
// writes them; a file in use is not made one.
TEST_F(FileTypesTest, FilesBecomeDelEntries)
{
    D64Image disk = Formatted();
    const Ts data = disk.AddFile("data", Bytes(300)).first;
    const Ts empty = disk.AddFile("line", {}).first;
    Start(disk);

    struct FileHandle *reader = Open(ACTION_FINDINPUT, "data");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(Retype("data", "DEL"), DOSFALSE);
    EXPECT_EQ(res2, ERROR_OBJECT_IN_USE);
    EXPECT_EQ(End(reader), DOSTRUE);

    ASSERT_EQ(Retype("data", "DEL"), DOSTRUE) << res2;
    ASSERT_EQ(Retype("line", "DEL"), DOSTRUE) << res2;
    WriteBack();
    D64Image after = OnDisk();
    std::vector<D64Image::Entry> dir = after.Directory();
    ASSERT_EQ(dir.size(), 2u);
    EXPECT_EQ(dir[0].type, 0x80);
    EXPECT_EQ(dir[0].first, data);
    EXPECT_EQ(dir[0].blocks, 2);
    EXPECT_EQ(dir[1].type, 0x80);
    EXPECT_EQ(dir[1].first, (Ts{0, 0}));
    EXPECT_EQ(dir[1].blocks, 0);
    EXPECT_TRUE(after.IsFree(empty.track, empty.sector));
    EXPECT_FALSE(after.IsFree(data.track, data.sector));
    EXPECT_EQ(Scan(true), (std::vector<Listed>{{"data", "DEL", 300, 2, 0}, {"line", "DEL", 0, 0, 0}}));

    // Back: the chain is a file again; the art line gets an empty one.
    ASSERT_EQ(Retype("data", "SEQ"), DOSTRUE) << res2;
    EXPECT_EQ(GetFile("data"), Bytes(300));
    ASSERT_EQ(Retype("line", "PRG"), DOSTRUE) << res2;
    EXPECT_TRUE(GetFile("line").empty());
    WriteBack();
    after = OnDisk();
    EXPECT_EQ(after.Find("line").first, (Ts{17, 6})) << "where a created file's first sector goes";
    EXPECT_EQ(after.Find("line").blocks, 1);
    EXPECT_FALSE(after.IsFree(17, 6));
}

// A name finds the files first, then the virtual files, then DEL entries:
// what a name found before stays found. Writing never finds a DEL entry.
TEST_F(FileTypesTest, DelEntriesAreFoundAfterEverythingElse)
{
    D64Image disk = Formatted();
    disk.AddEntry(Art("twin", {18, 0}, 0));
    disk.AddFile("Twin", Bytes(20, 1));
    disk.AddEntry(Art("$"));
    const Ts art = disk.AddFile("pic", Bytes(600, 2), kClosed | D64Image::kDel).first;
    disk.AddEntry(Art("line"));
    Start(disk);

    EXPECT_EQ(GetFile("twin"), Bytes(20, 1)) << "the file alike in case, not the DEL entry";
    BPTR lock = Locate("$");
    EXPECT_EQ(LockOf(lock)->fl_Key, KEY_LISTING);
    FreeLock(lock);
    lock = Locate("line");
    ASSERT_NE(lock, 0u) << res2;
    EXPECT_EQ(LockOf(lock)->fl_Key, KEY_ENTRY | 4);
    EXPECT_EQ(Do(ACTION_EXAMINE_OBJECT, static_cast<SIPTR>(lock), static_cast<SIPTR>(MKBADDR(fib))), DOSTRUE);
    EXPECT_EQ(std::string(&fib->fib_FileName[1]), "line");
    EXPECT_EQ(fib->fib_Size, 0);
    FreeLock(lock);

    // A DEL entry with data reads; one without has nothing to open; neither
    // is written.
    struct FileHandle *fh = Open(ACTION_FINDINPUT, "pic");
    ASSERT_NE(fh, nullptr) << res2;
    EXPECT_EQ(Seek(fh, 300, OFFSET_BEGINNING), 0);
    const ByteVec pic = Bytes(600, 2);
    EXPECT_EQ(ReadRest(fh), ByteVec(pic.begin() + 300, pic.end()));
    EXPECT_EQ(Write(fh, Bytes(5)), -1);
    EXPECT_EQ(res2, ERROR_OBJECT_WRONG_TYPE);
    EXPECT_EQ(End(fh), DOSTRUE);
    EXPECT_EQ(Open(ACTION_FINDINPUT, "line"), nullptr);
    EXPECT_EQ(res2, ERROR_OBJECT_WRONG_TYPE);

    PutFile("line", Bytes(7, 3));
    WriteBack();
    D64Image after = OnDisk();
    EXPECT_EQ(after.Directory().size(), 6u) << "a file made beside the art";
    EXPECT_EQ(after.Directory()[4].type, 0x80);
    EXPECT_EQ(after.ReadFile("line"), Bytes(7, 3));
    EXPECT_EQ(after.ReadChain(art).bytes, Bytes(600, 2));
}

// A DEL entry's sectors are freed with it only where they are its own.
TEST_F(FileTypesTest, DeletingADelEntryFreesOnlyItsOwnChain)
{
    D64Image disk = Formatted();
    const Ts file = disk.AddFile("file", Bytes(10)).first;
    const Ts own = disk.AddFile("own", Bytes(300), kClosed | D64Image::kDel).first;
    disk.AddEntry(Art("points at file", file, 1));
    disk.AddEntry(Art("points at bam", {18, 0}, 2));
    disk.AddEntry(Art("last"));
    Start(disk);
    WriteBack();
    const int freeBefore = OnDisk().FreeTotal();

    for (const char *name : {"points at file", "points at bam", "last"})
        EXPECT_EQ(DoNamed(ACTION_DELETE_OBJECT, 0, name), DOSTRUE) << name << ": " << res2;
    WriteBack();
    D64Image after = OnDisk();
    EXPECT_EQ(after.FreeTotal(), freeBefore);
    EXPECT_EQ(after.ReadFile("file"), Bytes(10));

    EXPECT_EQ(DoNamed(ACTION_DELETE_OBJECT, 0, "own"), DOSTRUE) << res2;
    WriteBack();
    after = OnDisk();
    EXPECT_EQ(after.FreeTotal(), freeBefore + 2);
    EXPECT_TRUE(after.IsFree(own.track, own.sector));
    EXPECT_EQ(after.Directory().size(), 1u);
}

// $opt drops the emptied slots only; the art keeps its order, and a lock
// of a DEL entry goes with it.
TEST_F(FileTypesTest, OptKeepsDelEntriesInPlace)
{
    D64Image disk = Formatted();
    disk.AddFile("gone", Bytes(10));
    disk.AddEntry(Art("-1-"));
    disk.AddFile("file", Bytes(10));
    disk.AddEntry(Art("-2-"));
    Start(disk);
    ASSERT_EQ(DoNamed(ACTION_DELETE_OBJECT, 0, "gone"), DOSTRUE);
    BPTR lock = Locate("-2-");
    ASSERT_NE(lock, 0u);
    FreeLock(Locate("$opt"));
    EXPECT_EQ(Scan(true), (std::vector<Listed>{{"-1-", "DEL", 0, 0, 0}, {"file", "PRG", 10, 1, 0}, {"-2-", "DEL", 0, 0, 0}}));
    EXPECT_EQ(Do(ACTION_EXAMINE_OBJECT, static_cast<SIPTR>(lock), static_cast<SIPTR>(MKBADDR(fib))), DOSTRUE);
    EXPECT_EQ(std::string(&fib->fib_FileName[1]), "-2-");
    FreeLock(lock);
    WriteBack();
    std::vector<D64Image::Entry> dir = OnDisk().Directory();
    ASSERT_EQ(dir.size(), 3u);
    EXPECT_EQ(dir[0].name, D64Image::HostName("-1-"));
    EXPECT_EQ(dir[2].name, D64Image::HostName("-2-"));
}

// A file's own interleave spaces the sectors its writes add, from the
// first sector its creation took (17/6 on an empty disk); without one the
// handler's (6) holds.
TEST_F(FileTypesTest, InterleaveOfOneFile)
{
    Start(Formatted());
    const struct {
        const char *name;
        LONG interleave;
        std::vector<Ts> chain;
    } cases[] = {
        {"own", 0, {{17, 6}, {17, 12}, {17, 18}, {17, 3}}},
        {"three", 3, {{17, 6}, {17, 9}, {17, 12}, {17, 15}}},
        {"ten", 10, {{17, 6}, {17, 16}, {17, 5}, {17, 15}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Remove();
        Insert(Formatted());
        struct FileHandle *fh = Open(ACTION_FINDOUTPUT, c.name);
        ASSERT_NE(fh, nullptr);
        if (c.interleave) {
            ASSERT_EQ(Do(ACTION_TARNEX_INTERLEAVE, static_cast<SIPTR>(fh->fh_Arg1), c.interleave), DOSTRUE);
        }
        ASSERT_EQ(Write(fh, Bytes(254 * 4)), 254 * 4);
        EXPECT_EQ(End(fh), DOSTRUE);
        WriteBack();
        EXPECT_EQ(OnDisk().ReadChain(OnDisk().Find(c.name).first).sectors, c.chain);
    }
    struct FileHandle *fh = Open(ACTION_FINDOUTPUT, "bad");
    ASSERT_NE(fh, nullptr);
    for (LONG bad : {0, 256, -1}) {
        EXPECT_EQ(Do(ACTION_TARNEX_INTERLEAVE, static_cast<SIPTR>(fh->fh_Arg1), bad), DOSFALSE);
        EXPECT_EQ(res2, ERROR_BAD_NUMBER);
    }
    EXPECT_EQ(End(fh), DOSTRUE);
}

} // namespace
