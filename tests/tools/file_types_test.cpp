// File types, locks, DEL entries and the interleave through the tool: put
// --type and --interleave, lock, unlock and retype, and how the peers list
// what tarnex writes (VICE's c1541 only where it is installed).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "d64_image.h"
#include "tool_runner.h"

namespace fs = std::filesystem;

namespace {

using Ts = D64Image::Ts;

class FileTypesToolTest : public ToolTest {
protected:
    // The image tarnex makes of the cases below: each file put with its
    // type, the art lines among them, one file locked.
    std::string TypedDisk()
    {
        WriteFile("data", Pattern(300, 1));
        WriteFile("short", Pattern(20, 2));
        std::string image = MakeDisk("typed,42", {});
        Ok({"put", image, "--type", "del", "--", "/dev/null", "----------------"});
        Ok({"put", image, "data", "program"});
        Ok({"put", image, "--type=SEQ", "short", "notes"});
        Ok({"put", image, "--type", "usr", "short", "user"});
        Ok({"put", image, "--type", "del", "data", "del data"});
        Ok({"put", image, "--type", "del", "--", "/dev/null", "----------------"});
        Ok({"lock", image, "notes", "user"});
        return image;
    }

    // A listing's lines from the header to the free blocks, without reverse
    // video and in lower case: the peers print the type letters so.
    static std::string Lowered(const std::string &listing)
    {
        std::string out;
        for (size_t at = 0, end; (end = listing.find('\n', at)) != std::string::npos; at = end + 1) {
            std::string line = listing.substr(at, end - at);
            for (const char *video : {"\x1b[7m", "\x1b[0m", "\x1b[m"})
                for (size_t v; (v = line.find(video)) != std::string::npos;)
                    line.erase(v, std::strlen(video));
            if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0])))
                continue;
            std::transform(line.begin(), line.end(), line.begin(), [](char c) { return std::tolower(c); });
            out += line + "\n";
        }
        return out;
    }
};

TEST_F(FileTypesToolTest, PutGivesEachFileItsType)
{
    std::string image = TypedDisk();
    EXPECT_EQ(Ok({"dir", image}), "----------------       0    0 DEL\n"
                                  "program              300    2 PRG\n"
                                  "notes                 20    1 SEQ<\n"
                                  "user                  20    1 USR<\n"
                                  "del data             300    2 DEL\n"
                                  "----------------       0    0 DEL\n");
    std::string json = Ok({"dir", "--json", image});
    EXPECT_TRUE(Contains(json, "{\"name\": \"notes\", \"petscii\": \"4e4f544553\", \"bytes\": 20, \"blocks\": 1, \"type\": \"SEQ\", "
                               "\"locked\": true, \"closed\": true}"))
        << json;
    EXPECT_EQ(Text(Ok({"cat", image, "del data"})), Pattern(300, 1));
    // A DEL entry is no file to extract; the files are.
    Ok({"extract", image, "out"});
    EXPECT_EQ(ReadFile("out/program"), Pattern(300, 1));
    EXPECT_FALSE(fs::exists(dir / "out/del data"));
    EXPECT_EQ(Ok({"check", image}), image + ": consistent\n");
}

// Refused with a clear message, and nothing written.
TEST_F(FileTypesToolTest, BadTypesAndMissingFilesChangeNothing)
{
    std::string image = TypedDisk();
    const Bytes before = ReadFile(image);
    const struct {
        std::vector<std::string> args;
        int status;
        const char *message;
    } cases[] = {
        {{"put", image, "--type", "rel", "data", "x"}, 2, "REL files cannot be written"},
        {{"put", image, "--type", "exe", "data", "x"}, 2, "\"exe\" is no file type: say prg, seq, usr or del"},
        {{"put", image, "--interleave", "0", "data", "x"}, 2, "--interleave takes a number from 1 to 20"},
        {{"put", image, "--interleave=21", "data", "x"}, 2, "--interleave takes a number from 1 to 20"},
        {{"retype", image, "program", "rEl"}, 2, "REL files cannot be written"},
        {{"retype", image, "program", "p"}, 2, "\"p\" is no file type"},
        {{"retype", image, "missing", "seq"}, 1, "\"missing\": object not found"},
        {{"lock", image, "program", "missing"}, 1, "\"missing\": object not found"},
        {{"unlock", image, "notes", "missing"}, 1, "\"missing\": object not found"},
        {{"rm", image, "notes"}, 1, "\"notes\": "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[2]);
        ToolResult r = Tarnex(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
        EXPECT_EQ(ReadFile(image), before);
    }
}

TEST_F(FileTypesToolTest, LockUnlockAndRetype)
{
    std::string image = TypedDisk();
    Ok({"unlock", image, "notes"});
    Ok({"retype", image, "notes", "PRG"});
    Ok({"retype", image, "user", "seq"});
    Ok({"retype", image, "del data", "usr"});
    Ok({"lock", image, "--", "program", "----------------"});
    Ok({"put", image, "--type", "del", "--", "/dev/null", "line"});
    Ok({"retype", image, "line", "seq"}); // an art line becomes an empty file
    EXPECT_EQ(Ok({"dir", image}), "----------------       0    0 DEL<\n"
                                  "program              300    2 PRG<\n"
                                  "notes                 20    1 PRG\n"
                                  "user                  20    1 SEQ<\n"
                                  "del data             300    2 USR\n"
                                  "----------------       0    0 DEL\n"
                                  "line                   0    1 SEQ\n");
    for (const char *locked : {"program", "----------------"})
        EXPECT_EQ(Tarnex({"rm", image, "--", locked}).status, 1) << locked;
    Ok({"rm", image, "notes"});
    D64Image disk = D64Image::Load(Path(image));
    EXPECT_EQ(disk.Directory().front().type, 0xC0) << "the locked art line stays";
    EXPECT_EQ(disk.Directory().size(), 6u) << "the slot of notes is empty";
    Ok({"unlock", image, "program"});
    Ok({"rm", image, "program"});
    EXPECT_EQ(Ok({"check", image}), image + ": consistent\n");
}

// Each file's sectors a step of N apart from its first one, which the
// handler places as ever.
TEST_F(FileTypesToolTest, InterleaveSpacesEachFilesSectors)
{
    WriteFile("four", Pattern(254 * 4, 5));
    for (int step : {1, 4, 10}) {
        SCOPED_TRACE(step);
        std::string image = MakeDisk("step " + std::to_string(step), {});
        Ok({"put", image, "--interleave", std::to_string(step), "four", "x"});
        D64Image disk = D64Image::Load(Path(image));
        std::vector<Ts> chain = disk.ReadChain(disk.Find("x").first).sectors;
        ASSERT_EQ(chain.size(), 4u);
        for (size_t i = 1; i < chain.size(); i++) {
            EXPECT_EQ(chain[i].track, chain[0].track);
            EXPECT_EQ(chain[i].sector, (chain[i - 1].sector + step) % 21);
        }
    }
}

class FileTypesPeerTest : public FileTypesToolTest {
protected:
    void SetUp() override
    {
        FileTypesToolTest::SetUp();
        if (std::string(TARNEX_CC1541).empty())
            GTEST_SKIP() << "cc1541 is not installed (scripts/install-deps installs it)";
    }
};

// What cc1541 writes with -T, -P and -L reads with the same types, locks
// and names; what tarnex writes, cc1541 lists as tarnex does.
TEST_F(FileTypesPeerTest, TypesLocksAndArtMeanTheSameToTheCc1541)
{
    WriteFile("data", Pattern(300, 1));
    ToolResult r = RunProgram(TARNEX_CC1541,
                              {"-q", "-m", "-n", "peer", "-f", "----------------", "-T", "DEL", "-L", "-f", "seq",
                               "-T", "SEQ", "-P", "-w", "data", "-f", "usr", "-T", "USR", "-w", "data", "-f",
                               "del data", "-T", "DEL", "-w", "data", "-f", "open", "-O", "-w", "data", "peer.d64"},
                              dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Ok({"dir", "peer.d64"}), "----------------       0    0 DEL\n"
                                       "seq                  300    2 SEQ<\n"
                                       "usr                  300    2 USR\n"
                                       "del data             300    2 DEL\n"
                                       "open                 300    2 *PRG\n");

    std::string image = TypedDisk();
    r = RunProgram(TARNEX_CC1541, {"-m", image}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lowered(r.out), Lowered(Ok({"ls", image})));
}

// VICE's c1541 lists what tarnex writes the same, and its validate finds
// nothing to change. Optional: VICE is in Debian's contrib.
TEST_F(FileTypesToolTest, VicesC1541ListsAndValidatesWhatTarnexWrites)
{
    if (std::string(TARNEX_C1541).empty())
        GTEST_SKIP() << "VICE's c1541 is not installed (Debian contrib: vice)";
    std::string image = TypedDisk();
    ToolResult r = RunProgram(TARNEX_C1541, {"-attach", image, "-list"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lowered(r.out), Lowered(Ok({"ls", image})));
    const Bytes before = ReadFile(image);
    r = RunProgram(TARNEX_C1541, {"-attach", image, "-validate"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(image), before);
}

} // namespace
