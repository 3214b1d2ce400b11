#include <cstdio>
#include <cstdlib>
#include <string>

#include "drive.h"
#include "report.h"
#include "sections.h"

namespace bench {

namespace {

constexpr const char *kSection = "5 How cost grows";

// Opens the file, reads `length` bytes of it in one packet, closes it.
void ReadFile(BSTR name, D64Image::Bytes &buffer, ULONG length)
{
    Drive &drive = Drive::Get();
    drive.Open(ACTION_FINDINPUT, name);
    if (drive.Read(buffer.data(), length) != length) {
        std::fprintf(stderr, "tarnex_bench: a file read short\n");
        std::exit(1);
    }
    drive.Close();
}

// Rows of the three figures and of the cost of each further unit between
// them; the cost per unit stays flat while the later step costs no more per
// unit than the earlier one.
void Report(const std::string &what, const int (&sizes)[3], const char *sizeUnit, const Rounds *t, const char *perUnit)
{
    for (int i = 0; i < 3; i++)
        Figure(kSection, what + " " + std::to_string(sizes[i]) + " " + sizeUnit, Median(t[i]) * 1e6, "us");
    double first = MedianDifference(t[0], t[1]) / (sizes[1] - sizes[0]);
    double second = MedianDifference(t[1], t[2]) / (sizes[2] - sizes[1]);
    std::string steps[2];
    for (int i = 0; i < 2; i++)
        steps[i] = std::string("  per ") + perUnit + " from " + std::to_string(sizes[i]) + " to " +
                   std::to_string(sizes[i + 1]);
    Figure(kSection, steps[0], first * 1e9, "ns");
    Compared(kSection, steps[1], second * 1e9, "ns", first > 0 ? second / first : 0, "this step / the one before",
             "flat: <= 2x", 2);
}

} // namespace

void Growth(const Timing &timing)
{
    D64Image::Bytes buffer(160 * 1024);

    const int entries[3] = {1, 16, 144};
    // Each case has a disk of its own, put in the drive before its batch.
    std::vector<D64Image> directories;
    std::vector<BSTR> lastNames;
    for (int n : entries) {
        D64Image image;
        image.Format("entries " + std::to_string(n));
        char name[16];
        for (int i = 1; i <= n; i++) {
            std::snprintf(name, sizeof name, "file%03d", i);
            image.AddFile(name, D64Image::Bytes(200, static_cast<uint8_t>(i)));
        }
        directories.push_back(image);
        lastNames.push_back(Name(name));
    }

    const int kilobytes[3] = {1, 16, 160};
    std::vector<D64Image> files;
    BSTR data = Name("data");
    for (int kb : kilobytes) {
        D64Image image;
        image.Format("size " + std::to_string(kb));
        image.AddFile("data", D64Image::Bytes(static_cast<size_t>(kb) * 1024, 0x33));
        files.push_back(image);
    }

    Drive &drive = Drive::Get();
    std::vector<Case> cases;
    for (int i = 0; i < 3; i++)
        cases.push_back({[&, i] { ReadFile(lastNames[i], buffer, 200); }, [&, i] { drive.Insert(directories[i]); }});
    for (int i = 0; i < 3; i++)
        cases.push_back({[&, i] { ReadFile(data, buffer, static_cast<ULONG>(kilobytes[i]) * 1024); },
                         [&, i] { drive.Insert(files[i]); }});
    // A step between sizes is a few hundred nanoseconds in tens of
    // microseconds: twice the rounds, to see it through the noise.
    Timing more = timing;
    more.rounds *= 2;
    std::vector<Rounds> t = Measure(cases, more);

    Report("lookup + read of the last file of", entries, "entries", &t[0], "entry");
    Report("open + read + close of a file of", kilobytes, "KB", &t[3], "KB");
}

} // namespace bench
