// One disk's life through packets only — format, five files written, one
// renamed, one deleted, the disk relabelled and the drive inhibited — and
// the disk it leaves read by three readers that share nothing with the
// handler: the test's own image reader, cc1541 and cbmconvert.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "handler_harness.h"
#include "handler_state.h"
#include "scenario.h"

namespace {

using ByteVec = D64Image::Bytes;
using Ts = D64Image::Ts;

struct ToolRun {
    int exitCode = -1; // -1 when the command could not be run or did not exit
    std::string output; // stdout and stderr
};

ToolRun RunTool(const std::string &command)
{
    ToolRun run;
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return run;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    int status = pclose(pipe);
    if (status != -1 && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

std::string Quoted(const std::string &path) { return "'" + path + "'"; }

// The peers are ordinary host programs. A build whose tests cannot start a
// shell at all skips their checks and says why; a peer missing from a
// machine that can run it fails the test.
#define REQUIRE_TOOL(tool)                                                                                   \
    do {                                                                                                     \
        if (RunTool("true").exitCode != 0)                                                                   \
            GTEST_SKIP() << "this build cannot start host programs, so " tool " cannot read the disk here"; \
        ASSERT_EQ(RunTool("command -v " tool).exitCode, 0)                                                   \
            << tool " is not installed (scripts/install-deps installs it)";                                 \
    } while (0)

class EndToEnd : public Scenario {
protected:
    struct File {
        std::string name;
        ByteVec bytes;
    };
    std::vector<File> files; // what the disk must hold, in directory order
    const std::string diskName = "final disk";

    void SetUp() override
    {
        // An old disk with files, another name and another ID: the format
        // must leave none of it visible.
        D64Image old = Formatted("old");
        old.AddFile("stale", Bytes(3000, 40));
        old.AddFile("empty", Bytes(600, 41));
        old.SetDiskId({'Q', 'Z'});
        Start(old);

        ASSERT_EQ(Do(ACTION_INHIBIT, DOSTRUE), DOSTRUE);
        BSTR name = HostAllocBSTR("work");
        ASSERT_EQ(Do(ACTION_FORMAT, static_cast<SIPTR>(name)), DOSTRUE) << res2;
        HostFreeBSTR(name);
        ASSERT_EQ(Do(ACTION_INHIBIT, DOSFALSE), DOSTRUE);
        ASSERT_NE(hs.curVolume, nullptr);

        const struct {
            const char *name;
            size_t size;
        } written[] = {{"empty", 0}, {"tiny", 1}, {"sector", 254}, {"pair", 255}, {"large", 40000}};
        uint8_t seed = 1;
        for (const auto &w : written) {
            ByteVec bytes = Bytes(w.size, seed++);
            struct FileHandle *fh = Open(ACTION_FINDOUTPUT, w.name);
            ASSERT_NE(fh, nullptr) << w.name << ": " << res2;
            // Pieces of uneven length, so writes start and end inside sectors.
            for (size_t at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece * 3 + 5) {
                size_t n = std::min(piece, bytes.size() - at);
                ASSERT_EQ(Write(fh, bytes.data() + at, static_cast<ULONG>(n)), static_cast<SIPTR>(n)) << res2;
            }
            ASSERT_EQ(End(fh), DOSTRUE);
            files.push_back({w.name, bytes});
        }

        BSTR from = HostAllocBSTR("pair");
        BSTR to = HostAllocBSTR("renamed");
        ASSERT_EQ(Do(ACTION_RENAME_OBJECT, 0, static_cast<SIPTR>(from), 0, static_cast<SIPTR>(to)), DOSTRUE) << res2;
        HostFreeBSTR(from);
        HostFreeBSTR(to);
        files[3].name = "renamed";

        ASSERT_EQ(DoNamed(ACTION_DELETE_OBJECT, 0, "tiny"), DOSTRUE) << res2;
        files.erase(files.begin() + 1);

        BSTR label = HostAllocBSTR(diskName.c_str());
        ASSERT_EQ(Do(ACTION_RENAME_DISK, static_cast<SIPTR>(label)), DOSTRUE) << res2;
        HostFreeBSTR(label);

        // No clock moves: the inhibit itself must bring the changes to the disk.
        ASSERT_EQ(Do(ACTION_INHIBIT, DOSTRUE), DOSTRUE);
    }

    std::string ImageFile() const { return TempFile("work.d64", DiskBytes()); }
};

TEST_F(EndToEnd, ImageReaderSeesExactlyTheFilesAndAConsistentBam)
{
    D64Image disk = OnDisk();
    EXPECT_EQ(D64Image::Trimmed(disk.Bam().subspan(144, 16)), D64Image::HostName(diskName));
    EXPECT_EQ(disk.Bam()[2], 'A');

    std::vector<D64Image::Entry> dir = disk.Directory();
    ASSERT_EQ(dir.size(), files.size());
    std::vector<Ts> used;
    for (size_t i = 0; i < files.size(); i++) {
        SCOPED_TRACE(files[i].name);
        EXPECT_EQ(dir[i].name, D64Image::HostName(files[i].name));
        EXPECT_EQ(dir[i].type, D64Image::kClosed | D64Image::kPrg);
        EXPECT_EQ(dir[i].blocks, D64Image::SectorsFor(files[i].bytes.size()));
        D64Image::Chain chain = disk.ReadChain(dir[i].first);
        ASSERT_TRUE(chain.ok) << chain.error;
        EXPECT_EQ(chain.bytes, files[i].bytes);
        for (Ts ts : chain.sectors) {
            EXPECT_NE(ts.track, D64Image::kDirTrack);
            EXPECT_EQ(std::count(used.begin(), used.end(), ts), 0) << "sector shared between files";
            used.push_back(ts);
        }
    }

    // Exactly the chains' sectors are used outside track 18.
    for (int t = 1; t <= 35; t++) {
        if (t == D64Image::kDirTrack)
            continue;
        int free = 0;
        for (int s = 0; s < D64Image::SectorsOnTrack(t); s++) {
            bool inUse = std::count(used.begin(), used.end(), Ts{uint8_t(t), uint8_t(s)}) > 0;
            EXPECT_EQ(disk.IsFree(t, s), !inUse) << t << "/" << s;
            free += !inUse;
        }
        EXPECT_EQ(disk.FreeOnTrack(t), free) << "track " << t;
    }
    EXPECT_EQ(disk.FreeTotal(false), 664 - static_cast<int>(used.size()));
}

TEST_F(EndToEnd, Cc1541ValidatesAndListsExactlyTheFiles)
{
    REQUIRE_TOOL("cc1541");
    // -V: cc1541 checks the BAM against the files' chains before it lists.
    ToolRun run = RunTool("cc1541 -V " + Quoted(ImageFile()));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("CBM DOS validation passed"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\"" + diskName + std::string(16 - diskName.size(), ' ') + "\" yy 2a"),
              std::string::npos)
        << run.output;

    std::vector<std::string> listed;
    std::regex line(R"re(^(\d+) +"([^"]*)" +(\w+) *$)re");
    std::istringstream lines(run.output);
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        if (std::regex_match(text, m, line))
            listed.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str());
    }
    std::vector<std::string> expected;
    size_t blocks = 0;
    for (const File &f : files) {
        expected.push_back(std::to_string(D64Image::SectorsFor(f.bytes.size())) + " " + f.name + " prg");
        blocks += D64Image::SectorsFor(f.bytes.size());
    }
    EXPECT_EQ(listed, expected) << run.output;
    EXPECT_NE(run.output.find(std::to_string(664 - blocks) + " blocks free."), std::string::npos) << run.output;
}

TEST_F(EndToEnd, CbmconvertExtractsExactlyTheFilesWithTheirBytes)
{
    REQUIRE_TOOL("cbmconvert");
    std::filesystem::path image = ImageFile();
    std::filesystem::path out = image.parent_path() / "extracted";
    std::filesystem::create_directory(out);
    ToolRun run = RunTool("cd " + Quoted(out.string()) + " && cbmconvert -N -d " + Quoted(image.string()));
    ASSERT_EQ(run.exitCode, 0) << run.output;

    std::map<std::string, ByteVec> extracted;
    for (const auto &entry : std::filesystem::directory_iterator(out)) {
        std::ifstream in(entry.path(), std::ios::binary);
        extracted[entry.path().filename().string()] = ByteVec(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> names, expected;
    for (const auto &[name, bytes] : extracted)
        names.push_back(name);
    for (const File &f : files)
        expected.push_back(f.name + ".prg");
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(names, expected) << run.output;
    for (const File &f : files) {
        const ByteVec &got = extracted[f.name + ".prg"];
        EXPECT_TRUE(got == f.bytes) << f.name << ": " << got.size() << " bytes extracted, " << f.bytes.size()
                                    << " written, or the bytes differ";
    }
}

} // namespace
