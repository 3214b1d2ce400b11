// Names of every PETSCII byte through the tool: shown plain, in Unicode in
// either character set, as raw bytes in JSON, and given back in any of the
// forms shown.
#include <cstdio>

#include "d64_image.h"
#include "tool_runner.h"

namespace {

using DiskBytes = D64Image::Bytes;

// ~xx for each byte.
std::string Escaped(const DiskBytes &name)
{
    std::string out;
    for (uint8_t b : name) {
        char text[4];
        std::snprintf(text, sizeof text, "~%02x", b);
        out += text;
    }
    return out;
}

class PetsciiNamesTest : public ToolTest {};

} // namespace

TEST_F(PetsciiNamesTest, GraphicsInEveryFormAndBack)
{
    D64Image disk;
    disk.Format(DiskBytes{0xA1, 0xA2, 'A', 'R', 'T'}, {0xB0, '1'});
    disk.AddFile(DiskBytes{0xC8, 'I', 0x20, 0x5E, 0xA6, 0xC1}, Pattern(10, 1));      // keyboard codes only
    disk.AddFile(DiskBytes{0x61, 0x7E, 0x0D, 0x2A, 0x00, 0xFF}, Pattern(300, 2));    // twins, controls
    disk.Save(Path("art.d64"));
    const Bytes before = ReadFile("art.d64");

    EXPECT_EQ(Ok({"ls", "--color=never", "art.d64"}), "0 \"~a1~a2art       \" ~b01 2a\n"
                                                      "1    \"Hi ^~a6A\"         PRG \n"
                                                      "2    \"A~7e~0d\xc2\xb7~00~ff\"   PRG \n"
                                                      "661 BLOCKS FREE.\n");
    EXPECT_EQ(Ok({"ls", "--color=never", "--unicode", "art.d64"}),
              "0 \"\xe2\x96\x8c\xe2\x96\x84" "art           \" \xe2\x94\x8c" "1 2a\n" // ▌▄ ┌
              "1    \"Hi \xe2\x86\x91\xe2\x96\x92" "A\"           PRG \n"                 // ↑ ▒
              "2    \"~61~7e~0d\xc2\xb7~00~ff\" PRG \n"
              "661 BLOCKS FREE.\n");
    EXPECT_EQ(Ok({"dir", "--unicode", "--charset", "upper", "art.d64"}),
              "\xf0\x9f\xad\xb4I \xe2\x86\x91\xe2\x96\x92\xe2\x99\xa0                10    1 PRG\n" // 🭴 ♠
              "~61~7e~0d\xc2\xb7~00~ff     300    2 PRG\n");
    std::string json = Ok({"dir", "--json", "art.d64"});
    EXPECT_TRUE(Contains(json, "\"name\": \"Hi ^~a6A\", \"petscii\": \"c849205ea6c1\"")) << json;
    EXPECT_TRUE(Contains(json, "\"name\": \"A~7e~0d\xc2\xb7~00~ff\", \"petscii\": \"617e0d2a00ff\"")) << json;
    EXPECT_TRUE(Contains(Ok({"info", "--json", "art.d64"}), "\"petscii\": \"a1a2415254\"")) << json;

    // A name as ls --unicode shows it, in either set, finds its file; so
    // does its plain form, and the escapes of its bytes.
    EXPECT_EQ(Text(Ok({"cat", "art.d64", "Hi \xe2\x86\x91\xe2\x96\x92" "A"})), Pattern(10, 1));
    EXPECT_EQ(Text(Ok({"cat", "--charset=upper", "art.d64", "\xf0\x9f\xad\xb4I \xe2\x86\x91\xe2\x96\x92\xe2\x99\xa0"})),
              Pattern(10, 1));
    EXPECT_EQ(Text(Ok({"cat", "art.d64", "A~7e~0d\xc2\xb7~00~ff"})), Pattern(300, 2));
    EXPECT_EQ(Text(Ok({"cat", "art.d64", "~61~7e~0d\xc2\xb7~00~ff"})), Pattern(300, 2));

    // A malformed escape is refused and nothing is written.
    for (const char *bad : {"~6", "x~zz", "~a0", "tilde~"}) {
        WriteFile("src", Text("x"));
        ToolResult r = Tarnex({"put", "art.d64", "src", bad});
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_TRUE(Contains(r.err, "name has a malformed escape")) << r.err;
        r = Tarnex({"get", "art.d64", bad, "-"});
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_TRUE(Contains(r.err, "name has a malformed escape")) << r.err;
    }
    EXPECT_EQ(ReadFile("art.d64"), before);

    // mv, rm and put take the names as shown, and write their bytes.
    Ok({"mv", "art.d64", "Hi \xe2\x86\x91\xe2\x96\x92" "A", "\xe2\x94\x80\xe2\x94\xbc~60"}); // ─ ┼
    WriteFile("new", Pattern(20, 3));
    Ok({"put", "--charset=upper", "art.d64", "new", "\xcf\x80\xe2\x99\xa5 PI"}); // π ♥
    Ok({"rm", "art.d64", "~61~7e~0d\xc2\xb7~00~ff"});
    D64Image after = D64Image::Load(Path("art.d64"));
    EXPECT_EQ(after.ReadFile(DiskBytes{0xC0, 0xDB, 0x60}), Pattern(10, 1));
    EXPECT_EQ(after.ReadFile(DiskBytes{0xDE, 0xD3, 0x20, 0x50, 0x49}), Pattern(20, 3));
    EXPECT_EQ(Ok({"dir", "art.d64"}), "~c0~db~60             10    1 PRG\n"
                                      "~deS pi               20    1 PRG\n"); // \xe2\x99\xa5 is the lower set's S
    EXPECT_EQ(Ok({"check", "art.d64"}), "art.d64: consistent\n");
}

// Every byte but 0xA0, in names of 16, through put, the disk, dir and cat,
// in the plain form and in Unicode in both sets.
TEST_F(PetsciiNamesTest, EveryByteRoundTrips)
{
    std::vector<DiskBytes> names(1);
    for (int b = 0; b < 256; b++) {
        if (b == 0xA0)
            continue;
        if (names.back().size() == 16)
            names.emplace_back();
        names.back().push_back(static_cast<uint8_t>(b));
    }
    ASSERT_EQ(names.size(), 16u);
    Ok({"format", "all.d64", "every byte"});
    for (size_t i = 0; i < names.size(); i++) {
        WriteFile("src", Pattern(5 + i, static_cast<uint8_t>(i)));
        Ok({"put", "all.d64", "src", Escaped(names[i])});
    }
    D64Image disk = D64Image::Load(Path("all.d64"));
    for (size_t i = 0; i < names.size(); i++)
        EXPECT_EQ(disk.ReadFile(names[i]), Pattern(5 + i, static_cast<uint8_t>(i))) << Escaped(names[i]);

    for (std::vector<std::string> form : {std::vector<std::string>{"--unicode"},
                                          std::vector<std::string>{"--unicode", "--charset=upper"},
                                          std::vector<std::string>{}}) {
        std::vector<std::string> args = form;
        args.insert(args.end(), {"dir", "--json", "all.d64"});
        std::string json = Ok(args);
        size_t at = 0;
        for (size_t i = 0; i < names.size(); i++) {
            at = json.find("{\"name\": \"", at);
            ASSERT_NE(at, std::string::npos) << json;
            at += 10;
            size_t end = json.find("\", \"petscii\": \"", at);
            std::string name = json.substr(at, end - at);
            // JSON escapes the two characters that need it here.
            for (size_t k = 0; (k = name.find('\\', k)) != std::string::npos; k++)
                name.erase(k, 1);
            std::string hex = Escaped(names[i]);
            for (size_t k = 0; (k = hex.find('~', k)) != std::string::npos;)
                hex.erase(k, 1);
            EXPECT_EQ(json.substr(end + 15, hex.size() + 1), hex + "\"") << name;
            // The plain form shows the capitals of older handlers as the
            // capitals they were: those are found alike, not exactly.
            std::vector<std::string> cat = form;
            cat.insert(cat.end(), {"cat", "all.d64", name});
            EXPECT_EQ(Text(Ok(cat)), Pattern(5 + i, static_cast<uint8_t>(i))) << name;
        }
    }
}

TEST_F(PetsciiNamesTest, NamesOfCc1541ReadAsItWroteThem)
{
    if (std::string(TARNEX_CC1541).empty())
        GTEST_SKIP() << "cc1541 is not installed (scripts/install-deps installs it)";
    WriteFile("host", Pattern(100, 4));
    ToolResult r = RunProgram(TARNEX_CC1541, {"-q", "-n", "peer", "-f", "go#a1#c1#61#7e", "-w", "host", "peer.d64"}, dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(Ok({"dir", "--json", "peer.d64"}), "\"petscii\": \"474fa1c1617e\"")) << r.out;
    EXPECT_EQ(Text(Ok({"cat", "--unicode", "peer.d64", "go\xe2\x96\x8c" "A~61~7e"})), Pattern(100, 4));
}
