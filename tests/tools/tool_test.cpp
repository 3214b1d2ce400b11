// End-to-end tests of the tarnex program: commands run against small images,
// checked by their output, their exit status and the image's bytes, which the
// independent reader of tests/support looks at.
#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "d64_image.h"
#include "tool_runner.h"

namespace fs = std::filesystem;

namespace {

// The files of a folder, temporary ones included.
std::vector<std::string> FilesIn(const fs::path &folder)
{
    // directory_iterator yields bare entries in no set order, so the names are collected first and
    // sorted afterwards. A leftover temporary file shows up as an extra element when the result is
    // compared with a literal list.
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    // The order is by byte value: capitals come before the underscore and the underscore before
    // small letters, as in "SAME.1", "_.", "same". Expected lists must be written in that order.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Each file goes in through MakeDisk and comes out by cat, get and the independent reader, so an
// error the program made the same way in reading and writing would still be seen.
TEST_F(ToolTest, FilesOfEverySizeRoundTrip)
{
    // Sizes around the 254 data bytes of a sector.
    const size_t sizes[] = {0, 1, 253, 254, 255, 508, 509, 10000};
    std::vector<std::pair<std::string, Bytes>> files;
    // The size also goes in as the second argument, cut to its low byte: 508 gives 252 and 10000
    // gives 16.
    for (size_t size : sizes)
        files.push_back({"f" + std::to_string(size), Pattern(size, static_cast<uint8_t>(size))});
    std::string image = MakeDisk("sizes", files);

    std::string expected;
    for (const auto &[name, bytes] : files) {
        EXPECT_EQ(Text(Ok({"cat", image, name})), bytes) << name;
        Ok({"get", image, name, "copy"});
        EXPECT_EQ(ReadFile("copy"), bytes) << name;
        // get refuses a target that exists unless --force is given, so the copy has to go before
        // the next round.
        fs::remove(dir / "copy");
        char line[64];
        // A row is the name padded to 16 columns, the byte count in 7, the sector count in 4 and
        // the type. That makes 34 characters with the newline, well within the 64 of the buffer.
        std::snprintf(line, sizeof line, "%-16s %7zu %4zu PRG\n", name.c_str(), bytes.size(),
                      D64Image::SectorsFor(bytes.size()));
        expected += line;
    }
    // The comparison covers the whole output, so dir must print no heading and must list the files
    // in the order they were put on the disk.
    EXPECT_EQ(Ok({"dir", image}), expected);
    // The disk as another reader sees it holds the same.
    D64Image disk = D64Image::Load(Path(image));
    for (const auto &[name, bytes] : files)
        EXPECT_EQ(disk.ReadFile(name), bytes) << name;
    EXPECT_EQ(Ok({"check", image}), image + ": consistent\n");
}

TEST_F(ToolTest, FailuresLeaveTheImageAsItWas)
{
    std::string image = MakeDisk("work", {{"hello", Pattern(300)}, {"other", Text("x")}});
    WriteFile("small", Text("small"));
    // 661 blocks are free: 661 × 254 bytes fit, one more does not.
    WriteFile("huge", Pattern(661 * 254 + 1));
    // Larger than any disk: refused as it is read, from a file or a pipe.
    WriteFile("larger", Pattern(196608 + 1));
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *error;
    } cases[] = {
        {{"cat", image, "missing"}, 1, "tarnex: cat: \"missing\": object not found"},
        {{"put", image, "small", "seventeen chars!!"}, 1, "name is longer than 16 characters"},
        {{"put", image, "small", "a`b"}, 1, "name has a character the disk cannot hold: \"`\""},
        {{"put", image, "small", "\xe2\x82\xac"}, 1, "the disk cannot hold: U+20AC \"\xe2\x82\xac\""},
        {{"put", image, "small", "x~zz"}, 1, "name has a malformed escape"},
        {{"mv", image, "hello", "~a0"}, 1, "name has a malformed escape"},
        {{"put", image, "small", "$"}, 1, "the volume uses this name"},
        {{"put", image, "huge"}, 1, "tarnex: put: \"huge\": disk full"},
        {{"put", image, "larger"}, 1, "disk full"},
        {{"put", image, "missing-file"}, 1, "\"missing-file\": no such file"},
        {{"rm", image, "hello", "missing"}, 1, "tarnex: rm: \"missing\": object not found"},
        {{"rm", image, "$d64"}, 1, "object is protected from deletion"},
        {{"rm", image, "hello", "--read-only"}, 1, "tarnex: rm: \"hello\": disk is write-protected"},
        {{"mv", image, "hello", "other"}, 1, "tarnex: mv: \"other\": object already exists"},
        {{"mv", image, "missing", "new"}, 1, "object not found"},
        {{"relabel", image, "a name far too long"}, 1, "longer than 16 characters"},
        {{"format", image, "new"}, 1, "exists already (--force replaces it)"},
        {{"extract", image, "hello"}, 1, nullptr}, // the file is in the way of the folder
        {{"ls", image, "--json"}, 2, "tarnex: ls: unknown option \"--json\""},
        {{"ls", image, "--color=sometimes"}, 2, "--color takes auto, always or never"},
        {{"cat", image}, 2, "tarnex: cat: missing operand"},
        {{"mv", image, "a", "b", "c"}, 2, "too many operands"},
        {{"put", image, "-"}, 2, "a NAME is needed"},
        {{"frobnicate", image}, 2, "tarnex: unknown command \"frobnicate\""},
        {{}, 2, "no command given"},
    };
    WriteFile("hello", Text("a host file named like the disk's"));
    Bytes before = ReadFile(image);
    for (const Case &c : cases) {
        ToolResult r = Tarnex(c.args);
        std::string command;
        for (const std::string &a : c.args)
            command += " " + a;
        EXPECT_EQ(r.status, c.status) << command << "\n" << r.err;
        if (c.error) {
            EXPECT_TRUE(Contains(r.err, c.error)) << command << "\n" << r.err;
        }
        EXPECT_TRUE(r.err.rfind("tarnex: ", 0) == 0) << command << "\n" << r.err;
        EXPECT_EQ(ReadFile(image), before) << command;
    }
    Bytes larger = ReadFile("larger");
    ToolResult piped = Tarnex({"put", image, "-", "piped"}, &larger);
    EXPECT_EQ(piped.status, 1);
    EXPECT_TRUE(Contains(piped.err, "disk full")) << piped.err;
    EXPECT_EQ(ReadFile(image), before);
    // No temporary file was left beside the image.
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"hello", "huge", "larger", "small", image}));
}

TEST_F(ToolTest, ImagesThatAreNoImagesAreRefused)
{
    D64Image disk;
    disk.Format("disk");
    Bytes good = disk.Data();
    WriteFile("short.d64", Bytes(good.begin(), good.end() - 1));
    Bytes longer = good;
    longer.resize(D64Image::kSizeWithErrors + 1);
    WriteFile("long.d64", longer);
    fs::create_directory(dir / "folder.d64");
    Bytes noise(D64Image::kImageSize);
    uint32_t x = 12345;
    for (uint8_t &b : noise) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 24);
    }
    WriteFile("noise.d64", noise);
    // Of the size of a 40-track disk, but no disk.
    noise.resize(196608, 0x5A);
    WriteFile("noise40.d64", noise);
    struct Case {
        const char *image;
        const char *error;
    } cases[] = {
        {"short.d64", "short.d64: 174847 bytes is not the size of a .d64 image"},
        {"long.d64", "long.d64: 175532 bytes is not the size of a .d64 image"},
        {"folder.d64", "folder.d64: is a folder, not an image"},
        {"missing.d64", "missing.d64: no such image file"},
        {"noise.d64", "noise.d64: not a 1541 disk: its BAM and directory on track 18 do not hold a 1541 file system"},
        {"noise40.d64",
         "noise40.d64: not a 1541 disk: its BAM and directory on track 18 do not hold a 1541 file system"},
    };
    for (const Case &c : cases)
        for (const char *command : {"bam", "rm"}) {
            ToolResult r = Tarnex({command, c.image, "x"});
            EXPECT_EQ(r.status, command == std::string("bam") ? 2 : 1) << c.image;
            if (command == std::string("rm")) {
                std::string detail = Contains(c.error, "size") ? " (174848 or 196608 for 35 or 40 tracks, 175531 or 197376 with an error table)" : "";
                EXPECT_EQ(r.err, std::string("tarnex: rm: ") + c.error + detail + "\n");
            }
        }
    EXPECT_EQ(ReadFile("short.d64").size(), good.size() - 1);
}

TEST_F(ToolTest, ListingIsPlainUnlessAsked)
{
    // 300 bytes take two blocks, so 662 of 664 stay free. The disk name is shown padded to 16
    // characters inside its quotes.
    std::string image = MakeDisk("listing", {{"hello", Pattern(300)}});
    const std::string plain = "0 \"listing         \" yy 2a\n"
                              "2    \"hello\"            PRG \n"
                              "662 BLOCKS FREE.\n";
    EXPECT_EQ(Ok({"ls", image}), plain);
    EXPECT_EQ(Ok({"ls", "--color=never", image}), plain);
    // Only the heading is coloured: reverse video is switched on after "0 " and off again before
    // the newline, so it does not run on into the file rows.
    EXPECT_EQ(Ok({"ls", image, "--color=always"}),
              "0 \x1b[7m\"listing         \" yy 2a\x1b[0m\n"
              "2    \"hello\"            PRG \n"
              "662 BLOCKS FREE.\n");
}

TEST_F(ToolTest, JsonOutput)
{
    std::string image = MakeDisk("json", {{"a \\\"q\\\"", Text("1")}, {"big", Pattern(600)}});
    EXPECT_EQ(Ok({"dir", "--json", image}),
              "[{\"name\": \"a \\\\\\\"q\\\\\\\"\", \"petscii\": \"41202f22512f22\", \"bytes\": 1, \"blocks\": 1, \"type\": \"PRG\", \"locked\": false, \"closed\": true},\n"
              " {\"name\": \"big\", \"petscii\": \"424947\", \"bytes\": 600, \"blocks\": 3, \"type\": \"PRG\", \"locked\": false, \"closed\": true}]\n");
    EXPECT_EQ(Ok({"info", image, "--json"}),
              "{\"name\": \"json\", \"petscii\": \"4a534f4e\", \"state\": \"read-write\", \"used\": 23, \"free\": 660, \"blocks\": 683, "
              "\"files\": 2, \"damaged\": 0, \"soft_errors\": 0}\n");
    std::string empty = MakeDisk("empty", {});
    EXPECT_EQ(Ok({"dir", "--json", empty}), "[]\n");
}

TEST_F(ToolTest, ChangesReachTheImage)
{
    // The commands below build on one another, each working on the image the one before it left.
    // Their order matters: mv renames the file that put has just replaced.
    std::string image = MakeDisk("changes", {{"one", Pattern(600)}, {"two", Text("2")}, {"three", Text("3")}});
    // put replaces a file of the same name (found without regard to case).
    WriteFile("new", Text("replaced"));
    Ok({"put", image, "new", "ONE"});
    // A file named twice (in any case) is deleted once.
    Ok({"rm", image, "two", "three", "TWO", "two"});
    Ok({"mv", image, "one", "First"});
    Ok({"relabel", image, "Renamed Disk"});
    // The bytes are handed over by address, as the input of the command, and are needed again
    // below for the comparison.
    Bytes piped = Text("from standard input");
    Ok({"put", image, "-", "piped"}, &piped);

    D64Image disk = D64Image::Load(Path(image));
    EXPECT_EQ(disk.ReadFile("First"), Text("replaced"));
    EXPECT_EQ(disk.ReadFile("piped"), piped);
    // The disk name is a field of 16 bytes at offset 144 of the BAM sector. Trimmed takes off the
    // padding so that it can be compared with the converted name.
    EXPECT_EQ(disk.Trimmed(disk.Bam().subspan(144, 16)), D64Image::HostName("Renamed Disk"));
    int files = 0;
    // The low three bits of the type byte hold the file type, and 0 there marks a deleted or
    // unused entry. Only the others count, here "First" and "piped".
    for (const D64Image::Entry &e : disk.Directory())
        files += (e.type & 7) != 0;
    EXPECT_EQ(files, 2);
    // "First" now holds the 8 bytes of "replaced" and "piped" 19, one block each. The sectors of
    // the old 600-byte file and of the deleted ones must have been given back for this sum to come
    // out.
    EXPECT_EQ(disk.FreeTotal(false), 664 - 2);
    EXPECT_EQ(Ok({"check", image}), image + ": consistent\n");
    // A change of case alone is no clash with another file.
    Ok({"mv", image, "first", "FIRST"});
    // The sixth character is the blank of the padding, which shows that the name ends after FIRST.
    EXPECT_EQ(Ok({"dir", image}).substr(0, 6), "FIRST ");
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{image, "new"}));
}

// A command that succeeds but leaves the disk as it was does not replace
// the image file (a hard link to it stays the same file); one that changes
// a single byte does.
TEST_F(ToolTest, OnlyAChangedDiskIsWrittenBack)
{
    std::string image = MakeDisk("work", {{"a", Pattern(3000)}});
    Ok({"lock", image, "a"});
    struct stat st;
    auto inode = [&] { return stat(Path(image).c_str(), &st) == 0 ? st.st_ino : 0; };
    const ino_t first = inode();
    ASSERT_NE(first, 0u);
    Bytes before = ReadFile(image);
    for (std::vector<std::string> same : {std::vector<std::string>{"lock", image, "a"},
                                          {"relabel", image, "work"},
                                          {"retype", image, "a", "prg"}}) {
        Ok(same);
        EXPECT_EQ(inode(), first) << same[0];
        EXPECT_EQ(ReadFile(image), before) << same[0];
    }
    Ok({"unlock", image, "a"});
    EXPECT_NE(inode(), first);
    Bytes after = ReadFile(image);
    ASSERT_EQ(after.size(), before.size());
    size_t differ = 0;
    for (size_t i = 0; i < after.size(); i++)
        differ += after[i] != before[i];
    EXPECT_EQ(differ, 1u) << "the lock bit of the file's type byte";
}

TEST_F(ToolTest, FormatMakesAnEmptyDisk)
{
    // Write-protected, format writes nothing.
    ToolResult protectedFormat = Tarnex({"format", "--read-only", "new.d64", "Games"});
    EXPECT_EQ(protectedFormat.status, 1);
    EXPECT_EQ(protectedFormat.err, "tarnex: format: \"new.d64\": disk is write-protected\n");
    EXPECT_FALSE(fs::exists(dir / "new.d64"));
    Ok({"format", "new.d64", "Games"});
    D64Image disk = D64Image::Load(Path("new.d64"));
    EXPECT_EQ(disk.FreeTotal(false), 664);
    EXPECT_EQ(disk.Trimmed(disk.Bam().subspan(144, 16)), D64Image::HostName("Games"));
    EXPECT_EQ(ReadFile("new.d64").size(), D64Image::kImageSize);
    std::string image = MakeDisk("full", {{"file", Pattern(1000)}});
    // The file exists already, and without --force format would refuse it.
    Ok({"format", image, "fresh", "--force"});
    EXPECT_EQ(Ok({"dir", image}), "");
    EXPECT_TRUE(Contains(Ok({"info", image}), "volume       fresh\n"));
}

TEST_F(ToolTest, ExtractKeepsToTheFolder)
{
    // The image is built directly, because put finds a name without regard to case and would
    // replace "same" instead of adding "SAME" beside it.
    D64Image disk;
    disk.Format("tricky");
    disk.AddFile("..", Text("dot dot"));
    disk.AddFile(".", Text("dot"));
    disk.AddFile("same", Text("first of two"));
    disk.AddFile("SAME", Text("second of two"));
    disk.AddFile("victim", Text("from the disk"));
    disk.Save(Path("tricky.d64"));
    Bytes before = ReadFile("tricky.d64");

    fs::create_directory(dir / "outside");
    fs::create_directory(dir / "out");
    // The target is read from the folder the link is in, so it leads to outside/victim. The folder
    // outside exists but the file does not, so a write that followed the link would create it and
    // be noticed.
    fs::create_symlink("../outside/victim", dir / "out" / "victim");
    ToolResult r = Tarnex({"extract", "tricky.d64", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "tarnex: extract: \"out/victim\": exists already")) << r.err;
    // The names "." and ".." stand for folders on the host, so an underscore is put in front of
    // them. "same" and "SAME" differ only in case, and the second gets the suffix .1.
    EXPECT_EQ(ReadFile("out/_.."), Text("dot dot"));
    EXPECT_EQ(ReadFile("out/_."), Text("dot"));
    EXPECT_EQ(ReadFile("out/same"), Text("first of two"));
    EXPECT_EQ(ReadFile("out/SAME.1"), Text("second of two"));
    EXPECT_FALSE(fs::exists(dir / "outside" / "victim"));

    // --force replaces the link itself; what it pointed to is never made.
    Ok({"extract", "tricky.d64", "out", "--force"});
    // is_symlink looks at the path itself, whereas exists would follow a link.
    EXPECT_FALSE(fs::is_symlink(dir / "out" / "victim"));
    EXPECT_EQ(ReadFile("out/victim"), Text("from the disk"));
    EXPECT_FALSE(fs::exists(dir / "outside" / "victim"));
    // The second run must arrive at the same host names as the first. A new suffix for "SAME"
    // would show here as an extra file.
    EXPECT_EQ(FilesIn(dir / "out"), (std::vector<std::string>{"SAME.1", "_.", "_..", "same", "victim"}));
    // Reaching the second "same" changed nothing on the image.
    EXPECT_EQ(ReadFile("tricky.d64"), before);
}

TEST_F(ToolTest, ExtractGivesNamesShownAlikeEachItsOwnFile)
{
    // A capital as older handlers stored it (0x61) and one as the 1541
    // stores it (0xC1) are both shown as "A": each is saved with its own
    // bytes, in the directory's order, however the name reads back.
    D64Image disk;
    disk.Format("alike");
    disk.AddFile(Bytes{0x61}, Text("older handler"));
    disk.AddFile(Bytes{0xC1}, Text("the 1541's, longer"));
    disk.Save(Path("alike.d64"));
    Ok({"extract", "alike.d64", "out"});
    EXPECT_EQ(ReadFile("out/A"), Text("older handler"));
    EXPECT_EQ(ReadFile("out/A.1"), Text("the 1541's, longer"));
}

TEST_F(ToolTest, AFileThatCannotBeWrittenWholeIsNotLeftInPart)
{
    // A limit on the size of files the program may write (its signal
    // ignored, so that the write fails instead) lets the small file be
    // written and the large one fail: nothing of it is left, under its
    // name or another, whether it was new or replaced an old one.
    std::string image = MakeDisk("limit", {{"small", Pattern(1000, 1)}, {"large", Pattern(10000, 2)}});
    for (bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "new files");
        fs::remove_all(dir / "out");
        fs::create_directory(dir / "out");
        std::string command = "trap '' XFSZ; ulimit -f 4; exec \"$0\" extract " + image + " out";
        ToolResult r = RunProgram("/bin/bash", {"-c", command + (force ? " --force" : ""), TARNEX_TOOL}, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tarnex: extract: \"out/large\": File too large\n");
        EXPECT_EQ(ReadFile("out/small"), Pattern(1000, 1));
        EXPECT_EQ(FilesIn(dir / "out"), std::vector<std::string>{"small"});
    }
}

TEST_F(ToolTest, GetWritesOneHostFile)
{
    std::string image = MakeDisk("get", {{"hello", Text("hello")}});
    Ok({"get", image, "HELLO"}); // by the name given
    EXPECT_EQ(ReadFile("HELLO"), Text("hello"));
    // As a target, "-" stands for standard output, and nothing but the bytes of the file may
    // appear there.
    EXPECT_EQ(Text(Ok({"get", image, "hello", "-"})), Text("hello"));
    fs::create_directory(dir / "in");
    Ok({"get", image, "hello", "in"});
    EXPECT_EQ(ReadFile("in/hello"), Text("hello"));
    // A folder as target takes the file under its own name, but a path that names an existing file
    // is refused, with the message naming the host path and not the file on the disk.
    ToolResult r = Tarnex({"get", image, "hello", "in/hello"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tarnex: get: \"in/hello\": exists already (--force replaces it)\n");
    WriteFile("target", Text("keep me"));
    // The link leads to a file that exists. Without --force get stops at the link; with it the
    // link is replaced by a plain file and the target keeps its contents.
    fs::create_symlink("target", dir / "link");
    EXPECT_EQ(Tarnex({"get", image, "hello", "link"}).status, 1);
    Ok({"get", image, "hello", "link", "--force"});
    EXPECT_EQ(ReadFile("target"), Text("keep me"));
    EXPECT_EQ(ReadFile("link"), Text("hello"));
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
}

TEST_F(ToolTest, ReadOnlyImageFile)
{
    std::string image = MakeDisk("locked", {{"file", Text("data")}});
    // With mode 0444 the image can be read but not written, which the program treats like the
    // write-protect notch of a real disk: info and cat go on working.
    chmod(Path(image).c_str(), 0444);
    Bytes before = ReadFile(image);
    ToolResult r = Tarnex({"rm", image, "file"});
    EXPECT_EQ(r.status, 1);
    // Two lines are expected: first the reason, naming the image file, then the failure of the
    // operand itself. Their order is part of the comparison.
    EXPECT_EQ(r.err, "tarnex: rm: " + image + ": no write permission on the image file: the disk is write-protected\n"
                     "tarnex: rm: \"file\": disk is write-protected\n");
    EXPECT_TRUE(Contains(Ok({"info", image}), "state        write-protected\n"));
    EXPECT_EQ(Text(Ok({"cat", image, "file"})), Text("data"));
    EXPECT_EQ(ReadFile(image), before);
}

TEST_F(ToolTest, ThroughASymbolicLinkTheTargetChanges)
{
    std::string image = MakeDisk("linked", {});
    // The link holds a bare file name, which is looked up in the folder of the link, where the
    // image lies too.
    fs::create_symlink(image, dir / "link.d64");
    WriteFile("f", Text("via the link"));
    Ok({"put", "link.d64", "f"});
    // Renaming a finished new file over the path as given would put a plain file in place of the
    // link. The link must survive, and the cat below reads the change through the real name.
    EXPECT_TRUE(fs::is_symlink(dir / "link.d64"));
    EXPECT_EQ(Text(Ok({"cat", image, "f"})), Text("via the link"));
}

TEST_F(ToolTest, ErrorTableIsKeptAndReadErrorsAreAnswered)
{
    D64Image disk;
    disk.Format("errors");
    disk.AddFile("file", Text("fine"));
    // Setting a code gives the image its error table. The sector lies outside the chain of "file",
    // so that file stays readable while a read of the whole disk meets the error.
    disk.SetErrorCode(30, 5, 5); // a sector that no file uses
    disk.Save(Path("errors.d64"));

    // Reading the whole disk meets the bad sector: without a terminal the
    // requester is answered Abort All, with --ignore-errors Ignore All.
    ToolResult r = Tarnex({"bam", "errors.d64"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tarnex: bam: read/write error\n");
    EXPECT_TRUE(Contains(Ok({"bam", "errors.d64", "--ignore-errors"}), "\n663 blocks free"));

    // A change that does not touch the sector keeps the table.
    WriteFile("more", Pattern(1000));
    // 1000 bytes need four more sectors. The image that is written back must still carry the
    // table, with the code for track 30 sector 5 unchanged.
    Ok({"put", "errors.d64", "more"});
    D64Image after = D64Image::Load(Path("errors.d64"));
    // ASSERT and not EXPECT: without a table the code read on the next line would mean nothing.
    ASSERT_TRUE(after.HasErrorTable());
    EXPECT_EQ(after.ErrorCode(30, 5), 5);
    EXPECT_EQ(after.ReadFile("more"), Pattern(1000));
    r = Tarnex({"check", "errors.d64"});
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(ToolTest, CheckFindsWhatIsWrong)
{
    std::string fresh = MakeDisk("fresh", {});
    EXPECT_EQ(Ok({"check", fresh}), fresh + ": consistent\n");

    D64Image disk;
    disk.Format("broken");
    // The sectors are named so that the messages can be foretold. 300 bytes need two of them, and
    // the second is then marked free although the chain still uses it.
    disk.AddFile("marked free", Pattern(300), D64Image::kClosed | D64Image::kPrg, {{1, 0}, {1, 1}});
    disk.SetFree(1, 1);
    disk.AddFile("Loop", Pattern(600), D64Image::kClosed | D64Image::kPrg, {{2, 0}, {2, 1}, {2, 2}});
    // The last of the three sectors points back to the first, so a reader that follows links
    // without remembering where it has been would not come to an end.
    disk.SetLink(2, 2, 2, 0);
    // Two chains that end in the same sector.
    disk.AddFile("tail", Pattern(300), D64Image::kClosed | D64Image::kPrg, {{4, 0}, {4, 1}});
    disk.AddFile("shares", Text("x"), D64Image::kClosed | D64Image::kSeq, {{4, 2}});
    // "shares" begins in its own sector, 4/2, and runs on into 4/1, the last sector of "tail". One
    // sector then has two owners.
    disk.SetLink(4, 2, 4, 1);
    disk.AddFile("off disk", Pattern(300), D64Image::kClosed | D64Image::kPrg, {{3, 0}, {3, 1}});
    // The tracks end at 35. Cutting the chain after its first sector also strands 3/1, so this
    // single change causes two of the lines expected below.
    disk.SetLink(3, 0, 36, 0);
    disk.SetUsed(5, 7);                            // in no chain
    // The first byte of a BAM entry is the count of free sectors, and the bitmap follows it. Track
    // 6 has 21 sectors, all free in the bitmap, so only the count is wrong.
    disk.BamEntry(6)[0] = 20;                      // the count disagrees with the bits
    disk.Save(Path("broken.d64"));
    Bytes before = ReadFile("broken.d64");

    ToolResult r = Tarnex({"check", "broken.d64"});
    EXPECT_EQ(r.status, 1);
    // What check finds is its result and goes to standard output; standard error stays empty even
    // though the status is 1.
    EXPECT_EQ(r.err, "");
    for (const char *line : {
             "track 1 sector 1 belongs to file \"marked free\" but is marked free\n",
             "file \"Loop\": the chain runs in a circle at track 2 sector 0\n",
             "track 4 sector 1 belongs to both file \"tail\" and file \"shares\"\n",
             "file \"off disk\": link to track 36 sector 0, which does not exist\n",
             "track 3: sector 1 marked used but in no chain\n",
             "track 5: sector 7 marked used but in no chain\n",
             "track 6: the BAM counts 20 free sectors, its bitmap shows 21\n",
         })
        EXPECT_TRUE(Contains(r.out, line)) << line << "in\n" << r.out;
    // The last line: validate mends all but the shared sector.
    EXPECT_TRUE(Contains(r.out, "\ntarnex validate -- broken.d64 repairs this disk but for 1 problem it leaves as it is\n")) << r.out;
    // Seven findings and the closing line make eight. The count catches surplus messages, which
    // the search for each line would miss.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 8) << r.out;
    EXPECT_EQ(ReadFile("broken.d64"), before);
}

TEST_F(ToolTest, BamShowsEveryTrack)
{
    std::string image = MakeDisk("bam", {{"file", Pattern(300)}});
    // In the map "#" is a sector in use and "." a free one. Track 18 shows 17 free of 19, as an
    // empty disk does, and track 17 has 19 of its 21 left after the two sectors of the file.
    std::string out = Ok({"bam", image});
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3 + 35 + 1);
    EXPECT_TRUE(Contains(out, "\n   18   17  ##.................\n")) << out;
    EXPECT_TRUE(Contains(out, "\n   35   17  .................\n")) << out;
    EXPECT_TRUE(Contains(out, "\n662 blocks free")) << out;
    // The file's two sectors lie on track 17.
    EXPECT_TRUE(Contains(out, "\n   17   19  ")) << out;
}

TEST_F(ToolTest, HelpAndVersion)
{
    std::string help = Ok({"--help"});
    // The newline and two blanks before the name and the blank after it tie the match to the start
    // of a help line, so a command that is only mentioned in running text does not count.
    for (const char *command : {"ls", "dir", "info", "cat", "get", "put", "rm", "mv", "relabel", "format", "extract",
                                "bam", "check", "validate"})
        EXPECT_TRUE(Contains(help, std::string("\n  ") + command + " ")) << command;
    EXPECT_TRUE(Contains(Ok({"extract", "--help"}), "Usage: tarnex extract IMAGE DIR\n"));
    // Only the beginning is compared, because the version of the handler follows it.
    EXPECT_EQ(Ok({"--version"}).rfind("tarnex 1.0 (tarnex.handler ", 0), 0u);
    // "--" ends the options: a file whose name begins with a minus.
    std::string image = MakeDisk("dashes", {{"-x", Text("minus")}});
    EXPECT_EQ(Text(Ok({"cat", image, "--", "-x"})), Text("minus"));
}

TEST_F(ToolTest, MakeDemoMakesTheDemoDiskAgain)
{
    // The variable is set in the test process itself, so it stays set after this test.
    setenv("TARNEX", TARNEX_TOOL, 1);
    ToolResult r = RunProgram(std::string(TARNEX_SOURCE_DIR) + "/scripts/make-demo", {Path("demo.d64")}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // The comparison is byte for byte, so making the demo must be repeatable. A change in how
    // sectors are chosen or names are stored also changes this image, and examples/demo.d64 then
    // has to be made anew.
    EXPECT_EQ(ReadFile("demo.d64"), D64Image::Load(std::string(TARNEX_SOURCE_DIR) + "/examples/demo.d64").Data());
}

TEST_F(ToolTest, PutPastABrokenEntryOfTheSameName)
{
    // An entry whose chain leaves the disk cannot be read; a file put under
    // its name is made past it and is read by that name afterwards.
    D64Image disk;
    disk.Format("hidden");
    // The entry is written by the test's own reader and writer.
    disk.AddBrokenEntry("x");
    disk.Save(Path("hidden.d64"));
    WriteFile("x", Text("new"));
    ToolResult r = Tarnex({"put", "hidden.d64", "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = Tarnex({"cat", "hidden.d64", "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "new");
}

TEST_F(ToolTest, PutFailsWhenAnEarlierEntryTakesTheName)
{
    // A name finds an earlier DEL entry of that name before the one put:
    // data put there as a DEL entry could never be read by its name, so
    // the put of all the files fails and the image stays as it was,
    // whichever of them it is.
    const struct {
        const char *what;
        D64Image::Ts first;
        uint16_t blocks;
    } earlier[] = {
        {"a line of art without data", {18, 0}, 0},
        {"a DEL entry whose chain leaves the disk", {36, 0}, 1},
    };
    for (const auto &c : earlier) {
        SCOPED_TRACE(c.what);
        D64Image disk;
        disk.Format("hidden");
        D64Image::Entry entry;
        entry.type = D64Image::kClosed | D64Image::kDel;
        entry.name = D64Image::HostName("line");
        entry.first = c.first;
        entry.blocks = c.blocks;
        disk.AddEntry(entry);
        disk.Save(Path("hidden.d64"));
        const Bytes before = ReadFile("hidden.d64");
        for (const char *name : {"first", "line", "last"})
            WriteFile(name, Pattern(300, 9));
        ToolResult r = Tarnex({"put", "--type", "del", "--files", "hidden.d64", "first", "line", "last"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tarnex: put: \"line\": the file is not found again by its name (object is not of "
                         "required type); hidden.d64 is left unchanged\n");
        EXPECT_EQ(ReadFile("hidden.d64"), before);
    }
}

TEST_F(ToolTest, OptionsStandBeforeOrAfterTheCommand)
{
    std::string image = MakeDisk("options", {{"hello", Text("hi")}});
    // The plain listing is the yardstick: the options tried below must not alter it, wherever they
    // stand.
    const std::string listing = Ok({"dir", image});
    EXPECT_EQ(Ok({"--ignore-errors", "dir", image}), listing);
    // --wait takes its value as a separate argument. The "3" must be consumed with it, or it would
    // be taken for the command here and for the image in the next line.
    EXPECT_EQ(Ok({"--wait", "3", "dir", image}), listing);
    EXPECT_EQ(Ok({"dir", "--wait", "3", image}), listing);
    EXPECT_EQ(Ok({"--json", "dir", image}), Ok({"dir", image, "--json"}));
    EXPECT_EQ(Ok({"--color=never", "--read-only", "ls", image}), Ok({"ls", image}));
    Bytes before = ReadFile(image);
    WriteFile("new", Text("new"));
    ToolResult r = Tarnex({"--read-only", "put", image, "new"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(ReadFile(image), before);
    // An option of another command is refused wherever it stands, and "--"
    // before the command still ends the options.
    EXPECT_EQ(Tarnex({"--json", "cat", image, "hello"}).status, 2);
    EXPECT_EQ(Tarnex({"--", "cat", image, "hello"}).out, "hi");
    // An option alone is not enough: without a command the status is that of a usage error.
    EXPECT_EQ(Tarnex({"--read-only"}).status, 2);
}

TEST_F(ToolTest, ColourFollowsTheConventions)
{
    std::string image = MakeDisk("colour", {});
    // ls on a terminal (script(1) gives it one), with the environment given.
    auto onTerminal = [&](const std::string &environment, const std::string &option) {
        // env first removes a NO_COLOR inherited from whoever runs the tests, then sets what the
        // case asks for. An empty option leaves only blanks in the command line, so no empty
        // argument reaches ls.
        std::string command = "env -u NO_COLOR " + environment + " " + TARNEX_TOOL + " ls " + option + " " + image;
        // -q keeps script's own messages out of the output, -e passes on the exit status of the
        // command and -c names it; the recording goes to /dev/null.
        ToolResult r = RunProgram("/usr/bin/script", {"-qec", command, "/dev/null"}, dir);
        EXPECT_EQ(r.status, 0) << command << "\n" << r.out << r.err;
        return Contains(r.out, "\x1b[7m");
    };
    // The lambda above is only defined so far, so the test can still be skipped before script is
    // first started.
    if (access("/usr/bin/script", X_OK) != 0)
        GTEST_SKIP() << "script(1) is not installed (Debian package bsdutils), so there is no terminal to test on";
    // An explicit --color wins over the environment in both directions: always colours in spite of
    // TERM=dumb and NO_COLOR, never stays plain on xterm.
    const struct {
        const char *environment;
        const char *option;
        bool reverse;
    } cases[] = {
        {"TERM=xterm", "", true},
        {"TERM=xterm NO_COLOR=1", "", false},
        {"TERM=xterm NO_COLOR=", "", true}, // empty: not set, by the convention
        {"TERM=dumb", "", false},
        {"TERM=dumb NO_COLOR=1", "--color=always", true},
        {"TERM=xterm", "--color=never", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(onTerminal(c.environment, c.option), c.reverse) << c.environment << " " << c.option;
}

TEST_F(ToolTest, PutStoresSeveralFilesInOneChange)
{
    std::string image = MakeDisk("several", {{"old", Text("old")}});
    // The sources lie in a folder to show that a file is stored under the last part of its path:
    // src/a becomes "a".
    fs::create_directory(dir / "src");
    WriteFile("src/a", Text("alpha"));
    WriteFile("src/b", Text("beta"));
    WriteFile("src/c", Pattern(3000));
    Ok({"put", image, "src/a", "src/b", "src/c"});
    D64Image disk = D64Image::Load(Path(image));
    EXPECT_EQ(disk.ReadFile("a"), Text("alpha"));
    EXPECT_EQ(disk.ReadFile("b"), Text("beta"));
    EXPECT_EQ(disk.ReadFile("c"), Pattern(3000));
    EXPECT_EQ(disk.ReadFile("old"), Text("old"));
    // --files for exactly two, --as for a name of one's own.
    WriteFile("x", Text("x1"));
    WriteFile("y", Text("y1"));
    // With exactly two operands the second could also be the name for the first. --files settles
    // that both are sources.
    Ok({"put", "--files", image, "x", "y"});
    // --as takes the next argument as it stands, so a name may begin with a minus. The source x
    // goes onto the disk a second time, under another name.
    Ok({"put", image, "--as", "-dashed name", "x"});
    // The loaded image is a copy in memory, so it has to be read again after the two commands.
    disk = D64Image::Load(Path(image));
    EXPECT_EQ(disk.ReadFile("x"), Text("x1"));
    EXPECT_EQ(disk.ReadFile("y"), Text("y1"));
    EXPECT_EQ(disk.ReadFile("-dashed name"), Text("x1"));

    // What is refused leaves the image byte for byte as it was.
    Bytes before = ReadFile(image);
    // The messages below print args[3], so a case needs at least four arguments; the shortest here
    // have just that. In the second case other/a does not exist, yet the clash of names is
    // reported with status 2, before the missing file could give status 1.
    const struct {
        std::vector<std::string> args;
        int status;
        const char *message;
    } refused[] = {
        // Two operands of which the second is a host file too: two files may
        // have been meant, so nothing is guessed.
        {{"put", image, "x", "y"}, 2, "\"y\" is a host file as well"},
        {{"put", image, "src/a", "other/a", "y"}, 2, "would both be stored as \"a\""},
        {{"put", image, "x", "-", "y"}, 2, "a NAME is needed"},
        {{"put", image, "--as", "n", "x", "y"}, 2, "--as NAME takes exactly one SRC"},
        {{"put", image, "--as", "n", "--files", "x"}, 2, "not both"},
        {{"put", image, "x", "missing", "y"}, 1, "missing"},
    };
    for (const auto &c : refused) {
        ToolResult r = Tarnex(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[2] << " " << c.args[3] << "\n" << r.err;
        EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
        EXPECT_EQ(ReadFile(image), before) << c.args[3];
    }
    // A file too large for what is left stops all of them.
    WriteFile("huge", Pattern(168000));
    ToolResult full = Tarnex({"put", image, "x", "huge", "src/a"});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(ReadFile(image), before);
    EXPECT_EQ(Ok({"check", image}), image + ": consistent\n");
}

TEST_F(ToolTest, FormatSetsTheDiskIdAsC1541Does)
{
    const struct {
        const char *argument;
        const char *name;
        Bytes id; // on the disk
        const char *header;
    } cases[] = {
        {"work,01", "work", {'0', '1'}, "0 \"work            \" 01 2a\n"},
        {"My Disk,a7", "My Disk", {0x41, '7'}, "0 \"My Disk         \" a7 2a\n"},
        {"plain", "plain", {'Y', 'Y'}, "0 \"plain           \" yy 2a\n"},
        {"a,b,zz", "a,b", {0x5A, 0x5A}, "0 \"a,b             \" zz 2a\n"},
        {"trailing,", "trailing", {'Y', 'Y'}, "0 \"trailing        \" yy 2a\n"},
    };
    for (const auto &c : cases) {
        Ok({"format", "--force", "id.d64", c.argument});
        D64Image disk = D64Image::Load(Path("id.d64"));
        EXPECT_EQ(Bytes(disk.Bam().begin() + 162, disk.Bam().begin() + 164), c.id) << c.argument;
        EXPECT_EQ(disk.Trimmed(disk.Bam().subspan(144, 16)), D64Image::HostName(c.name)) << c.argument;
        std::string listing = Ok({"ls", "id.d64"});
        EXPECT_EQ(listing.substr(0, listing.find('\n') + 1), c.header) << c.argument;
        EXPECT_EQ(Ok({"check", "id.d64"}), "id.d64: consistent\n");
    }
    for (const char *bad : {"disk,abc", "disk,x", "disk,a`", "disk,a~"}) {
        ToolResult r = Tarnex({"format", "bad.d64", bad});
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_TRUE(Contains(r.err, "a disk ID is two characters")) << r.err;
        EXPECT_FALSE(fs::exists(dir / "bad.d64")) << bad;
    }
}
