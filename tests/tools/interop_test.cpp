// The tool against the independent Debian peers: disks that cc1541 writes
// read right through the handler, and files that tarnex puts come back byte
// for byte from cbmconvert and are listed by cc1541.
#include <filesystem>

#include "d64_image.h"
#include "tool_runner.h"

namespace fs = std::filesystem;

namespace {

class InteropTest : public ToolTest {
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        if (std::string(TARNEX_CC1541).empty() || std::string(TARNEX_CBMCONVERT).empty())
            GTEST_SKIP() << "cc1541 or cbmconvert is not installed (scripts/install-deps installs them)";
    }

    // cc1541 with its arguments, in the test's folder; must succeed. -m
    // lets file names share a hash of Krill's loader, which is no concern here.
    void Cc1541(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"-q", "-m"});
        ToolResult r = RunProgram(TARNEX_CC1541, args, dir);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
};

} // namespace

TEST_F(InteropTest, DiskWrittenByCc1541ReadsRight)
{
    // Lower-case host names are the disk's plain letters; sizes lie around
    // the 254 data bytes of a sector.
    struct File {
        std::string name;
        size_t size;
        std::vector<std::string> flags;
        const char *shown; // the type, and the lock, as dir shows them
    } files[] = {
        {"one byte", 1, {}, "PRG"},   {"size 253", 253, {}, "PRG"}, {"size 254", 254, {}, "PRG"},
        {"size 255", 255, {}, "PRG"}, {"size 508", 508, {}, "PRG"}, {"size 509", 509, {}, "PRG"},
        {"a seq file", 700, {"-T", "SEQ"}, "SEQ"}, {"a usr file", 20, {"-T", "USR"}, "USR"},
        {"locked", 10, {"-P"}, "PRG<"},
    };
    std::vector<std::string> args{"-n", "peer disk"};
    for (size_t i = 0; i < std::size(files); i++) {
        std::string host = "host" + std::to_string(i);
        WriteFile(host, Pattern(files[i].size, static_cast<uint8_t>(i)));
        args.insert(args.end(), files[i].flags.begin(), files[i].flags.end());
        args.insert(args.end(), {"-f", files[i].name, "-w", host});
    }
    args.push_back("peer.d64");
    Cc1541(args);

    std::string expected;
    for (size_t i = 0; i < std::size(files); i++) {
        const File &f = files[i];
        std::string contents = Ok({"cat", "peer.d64", f.name});
        EXPECT_EQ(Bytes(contents.begin(), contents.end()), ReadFile("host" + std::to_string(i))) << f.name;
        char line[64];
        std::snprintf(line, sizeof line, "%-16s %7zu %4zu %s\n", f.name.c_str(), f.size, D64Image::SectorsFor(f.size),
                      f.shown);
        expected += line;
    }
    EXPECT_EQ(Ok({"dir", "peer.d64"}), expected);
    std::string json = Ok({"dir", "--json", "peer.d64"});
    EXPECT_TRUE(Contains(json, "\"a usr file\", \"petscii\": \"41205553522046494c45\", \"bytes\": 20, \"blocks\": 1, \"type\": \"USR\", \"locked\": false,"))
        << json;
    EXPECT_TRUE(Contains(json, "\"locked\", \"petscii\": \"4c4f434b4544\", \"bytes\": 10, \"blocks\": 1, \"type\": \"PRG\", \"locked\": true,")) << json;
    std::string listing = Ok({"ls", "peer.d64"});
    EXPECT_TRUE(Contains(listing, "0 \"peer disk       \" ")) << listing;
    EXPECT_TRUE(Contains(listing, "\"a seq file\"       SEQ \n")) << listing;
    EXPECT_TRUE(Contains(listing, "\"locked\"           PRG<\n")) << listing;
    EXPECT_EQ(Ok({"check", "peer.d64"}), "peer.d64: consistent\n");
}

TEST_F(InteropTest, FullDirectory)
{
    std::vector<std::string> args;
    WriteFile("tiny", {'x'});
    for (int i = 0; i < 144; i++) {
        char name[8];
        std::snprintf(name, sizeof name, "f%03d", i);
        args.insert(args.end(), {"-f", name, "-w", "tiny"});
    }
    args.push_back("full.d64");
    Cc1541(args);
    std::string dirList = Ok({"dir", "full.d64"});
    EXPECT_EQ(std::count(dirList.begin(), dirList.end(), '\n'), 144);
    EXPECT_EQ(Ok({"check", "full.d64"}), "full.d64: consistent\n");

    Bytes before = ReadFile("full.d64");
    ToolResult r = Tarnex({"put", "full.d64", "tiny", "one more"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tarnex: put: \"one more\": disk full\n");
    EXPECT_EQ(ReadFile("full.d64"), before);
    // Replacing a file needs no new entry.
    Ok({"put", "full.d64", "tiny", "f143"});
}

TEST_F(InteropTest, NearlyFullDisk)
{
    // 662 of the 664 free blocks.
    Bytes big = Pattern(662 * 254, 3);
    WriteFile("big", big);
    Cc1541({"-f", "big", "-w", "big", "nearly.d64"});
    EXPECT_TRUE(Contains(Ok({"ls", "nearly.d64"}), "\n2 BLOCKS FREE.\n"));

    Bytes before = ReadFile("nearly.d64");
    WriteFile("three", Pattern(509));
    ToolResult r = Tarnex({"put", "nearly.d64", "three"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tarnex: put: \"three\": disk full\n");
    EXPECT_EQ(ReadFile("nearly.d64"), before);

    WriteFile("two", Pattern(508, 9));
    Ok({"put", "nearly.d64", "two"});
    EXPECT_TRUE(Contains(Ok({"ls", "nearly.d64"}), "\n0 BLOCKS FREE.\n"));
    EXPECT_EQ(Ok({"check", "nearly.d64"}), "nearly.d64: consistent\n");
    std::string copy = Ok({"cat", "nearly.d64", "big"});
    EXPECT_EQ(Bytes(copy.begin(), copy.end()), big);
}

TEST_F(InteropTest, FilesPutByTarnexComeBackThroughThePeers)
{
    std::vector<std::pair<std::string, Bytes>> files = {
        {"empty", {}}, {"one sector", Pattern(254, 1)}, {"next sector", Pattern(255, 2)},
        {"a.b-c+d", Pattern(3000, 3)}, {"sixteen chars ok", Pattern(77, 4)},
    };
    std::string image = MakeDisk("for peers", files);

    fs::create_directory(dir / "out");
    ToolResult r = RunProgram(TARNEX_CBMCONVERT, {"-N", "-d", "../" + image}, dir / "out");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const auto &[name, bytes] : files)
        EXPECT_EQ(ReadFile("out/" + name + ".prg"), bytes) << name;

    r = RunProgram(TARNEX_CC1541, {image}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "\"for peers       \"")) << r.out;
    for (const auto &[name, bytes] : files)
        EXPECT_TRUE(Contains(r.out, "\"" + name + "\"")) << name << " in\n" << r.out;
}

// The disk code 0x5C reads as the pound sign, one character in two bytes of
// UTF-8: the columns of dir and ls are counted in characters.
TEST_F(InteropTest, ColumnsStayInLineForNamesWithThePoundSign)
{
    // cc1541 stores the host's backslash as 0x5C.
    const char *names[] = {"plain", "a\\b", "\\\\\\\\", "\\abcdefghijklmno"};
    std::vector<std::string> args{"-n", "pounds"};
    WriteFile("data", Pattern(10));
    for (const char *name : names)
        args.insert(args.end(), {"-f", name, "-w", "data"});
    args.push_back("pounds.d64");
    Cc1541(args);

    // The character column at which `part` begins on `line`.
    auto column = [](const std::string &line, size_t bytes) {
        size_t chars = 0;
        for (size_t i = 0; i < bytes; i++)
            chars += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80;
        return chars;
    };
    auto lines = [](const std::string &text) {
        std::vector<std::string> out;
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            out.push_back(text.substr(at, end - at));
        return out;
    };
    std::vector<std::string> dirLines = lines(Ok({"dir", "pounds.d64"}));
    ASSERT_EQ(dirLines.size(), std::size(names));
    EXPECT_EQ(dirLines[1].substr(0, 4), "a\xc2\xa3" "b");
    for (const std::string &line : dirLines)
        EXPECT_EQ(column(line, line.find(" PRG")), 29u) << line;
    std::vector<std::string> lsLines = lines(Ok({"ls", "pounds.d64"}));
    ASSERT_EQ(lsLines.size(), std::size(names) + 2);
    for (size_t i = 1; i <= std::size(names); i++)
        EXPECT_EQ(column(lsLines[i], lsLines[i].rfind("PRG")), 24u) << lsLines[i];
}

TEST_F(InteropTest, CapitalsMeanTheSameToTarnexAndThePeers)
{
    // cc1541 stores capitals at 0xC1-0xDA; they read as capitals.
    WriteFile("peer", Pattern(100, 1));
    Cc1541({"-n", "Peer Disk", "-f", "Mixed Case", "-w", "peer", "caps.d64"});
    EXPECT_EQ(Ok({"dir", "caps.d64"}), "Mixed Case           100    1 PRG\n");
    EXPECT_TRUE(Contains(Ok({"ls", "caps.d64"}), "0 \"Peer Disk       \" ")) << Ok({"ls", "caps.d64"});

    // A file tarnex writes with capitals is found by name by the peers:
    // cc1541 replaces it rather than adding a second file, and cbmconvert
    // extracts it under its name.
    WriteFile("ours", Pattern(600, 2));
    Ok({"put", "caps.d64", "ours", "Tarnex Caps"});
    WriteFile("theirs", Pattern(300, 3));
    Cc1541({"-f", "Tarnex Caps", "-w", "theirs", "caps.d64"});
    EXPECT_EQ(Ok({"dir", "caps.d64"}), "Mixed Case           100    1 PRG\n"
                                       "Tarnex Caps          300    2 PRG\n");
    std::string contents = Ok({"cat", "caps.d64", "Tarnex Caps"});
    EXPECT_EQ(Bytes(contents.begin(), contents.end()), Pattern(300, 3));
    fs::create_directory(dir / "out");
    ToolResult r = RunProgram(TARNEX_CBMCONVERT, {"-N", "-d", "../caps.d64"}, dir / "out");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(ReadFile("out/Tarnex Caps.prg"), Pattern(300, 3));
    EXPECT_EQ(ReadFile("out/Mixed Case.prg"), Pattern(100, 1));
    EXPECT_EQ(Ok({"check", "caps.d64"}), "caps.d64: consistent\n");
}

TEST_F(InteropTest, AFileNamedDollarHidesTheListing)
{
    // cc1541 stores a file named "$", which the handler finds before its
    // listing; ls must not show that file's bytes as the listing.
    WriteFile("host", Text("not a listing"));
    Cc1541({"-n", "dollar", "-f", "$", "-w", "host", "-f", "other", "-w", "host", "dollar.d64"});
    ToolResult r = Tarnex({"ls", "dollar.d64"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Contains(r.err, "a file named \"$\" on the disk hides the listing")) << r.err;
    EXPECT_EQ(Ok({"cat", "dollar.d64", "$"}), "not a listing");

    Ok({"mv", "dollar.d64", "$", "dollar"});
    std::string listing = Ok({"ls", "dollar.d64"});
    EXPECT_TRUE(Contains(listing, "\"dollar\"           PRG \n")) << listing;
    EXPECT_TRUE(Contains(listing, "\"other\"            PRG \n")) << listing;
}
