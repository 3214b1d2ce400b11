/*
 * Measures how packet size changes the cost of moving one file through the handler. The file is
 * put on a fresh disk, then memcpy, three read cases and three write cases take turns under
 * Measure. Reads and writes share one file, one handle and one buffer, so each case opens and
 * closes the file itself. A final read checks the contents before any row is printed.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drive.h"
#include "report.h"
#include "sections.h"

namespace bench {

namespace {

constexpr ULONG kFileSize = 160 * 1024;
constexpr ULONG kPieces[] = {256, 4096, 65536};

std::string PieceName(ULONG piece)
{
    return piece < 1024 ? std::to_string(piece) + "-byte" : std::to_string(piece / 1024) + " KB";
}

} // namespace

void ReadsAndWrites(const Timing &timing)
{
    D64Image::Bytes contents(kFileSize);
    // i * 7 alone repeats every 256 bytes. Adding i / 254 makes neighbouring 256-byte pieces
    // differ, so a piece that lands in the wrong place shows up in the final comparison.
    for (ULONG i = 0; i < kFileSize; i++)
        contents[i] = static_cast<uint8_t>(i * 7 + i / 254);
    D64Image image;
    image.Format("reads");
    image.AddFile("big", contents);
    Drive &drive = Drive::Get();
    drive.Insert(image);
    BSTR name = Name("big");
    D64Image::Bytes buffer(kFileSize);

    auto readAll = [&](ULONG piece) {
        drive.Open(ACTION_FINDINPUT, name);
        for (ULONG done = 0; done < kFileSize;) {
            // The last piece may be shorter: with 64 KB pieces the 160 KB file takes 64, 64 and 32
            // KB.
            ULONG got = drive.Read(buffer.data() + done, std::min(piece, kFileSize - done));
            if (got == 0) {
                std::fprintf(stderr, "tarnex_bench: the file ended after %lu bytes\n", static_cast<unsigned long>(done));
                std::exit(1);
            }
            done += got;
        }
        drive.Close();
    };
    auto writeAll = [&](ULONG piece) {
        drive.Open(ACTION_FINDOUTPUT, name);
        for (ULONG done = 0; done < kFileSize; done += piece)
            drive.Write(contents.data() + done, std::min(piece, kFileSize - done));
        drive.Close();
        drive.ForgetLog();
    };

    std::vector<Case> cases = {{[&] {
        std::memcpy(buffer.data(), contents.data(), kFileSize);
        Touch(buffer.data());
    }}};
    for (ULONG piece : kPieces)
        cases.push_back({[&, piece] { readAll(piece); }});
    // Writes put back the same contents, so the read cases of the next round still find the file
    // they expect.
    for (ULONG piece : kPieces)
        cases.push_back({[&, piece] { writeAll(piece); }});
    // Results follow the order of the cases: t[0] is memcpy, t[1] to t[3] the reads, t[4] to t[6]
    // the writes.
    std::vector<double> t = Medians(Measure(cases, timing));

    // What was written last must read back whole, or the figures are of something else.
    buffer.assign(kFileSize, 0);
    // The buffer had to be cleared first, since the memcpy and read cases leave these same bytes
    // in it.
    readAll(kPieces[0]);
    if (buffer != contents) {
        std::fprintf(stderr, "tarnex_bench: the file read back differs from what was written\n");
        std::exit(1);
    }

    const char *section = "2 Reads and writes through packets (160 KB file)";
    auto rate = [](double seconds) { return kFileSize / seconds / 1e6; };
    Figure(section, "memcpy of the same bytes", rate(t[0]), "MB/s");
    // Only the 64 KB reads carry a goal; an empty goal leaves the verdict blank.
    for (size_t i = 0; i < std::size(kPieces); i++)
        Compared(section, "read in " + PieceName(kPieces[i]) + " packets", rate(t[1 + i]), "MB/s", t[1 + i] / t[0],
                 "time / memcpy's", kPieces[i] == 65536 ? "<= 10x" : "", 10);
    for (size_t i = 0; i < std::size(kPieces); i++)
        Compared(section, "write in " + PieceName(kPieces[i]) + " packets", rate(t[4 + i]), "MB/s", t[4 + i] / t[0],
                 "time / memcpy's");
}

} // namespace bench
