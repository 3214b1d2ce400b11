#include <cstring>
#include <string>

#include "drive.h"
#include "report.h"
#include "sections.h"

namespace bench {

namespace {

// A freshly formatted disk grown to 40 tracks, with SpeedDOS's BAM of
// tracks 36-40 (17 sectors each, all free).
D64Image::Bytes FortyTrackDisk()
{
    D64Image image;
    image.Format("forty");
    D64Image::Bytes bytes = image.Data();
    bytes.resize(768 * D64Image::kSectorSize);
    uint8_t *bam = &bytes[D64Image::OffsetOf(18, 0)];
    for (int t = 0; t < 5; t++)
        std::memcpy(bam + 0xC0 + 4 * t, "\x11\xFF\xFF\x01", 4);
    return bytes;
}

} // namespace

void Tracks(const Timing &timing)
{
    D64Image thirtyFive;
    thirtyFive.Format("thirty-five");
    const D64Image::Bytes forty = FortyTrackDisk();
    // One file that fills each disk: 664 and 749 sectors.
    const ULONG sectors35 = 664, sectors40 = 749;
    D64Image::Bytes contents(sectors40 * 254);
    for (size_t i = 0; i < contents.size(); i++)
        contents[i] = static_cast<uint8_t>(i * 7 + i / 254);
    Drive &drive = Drive::Get();
    BSTR name = Name("fill");

    // Each time the file is emptied and written anew, its sectors freed and
    // taken again.
    auto fill = [&](ULONG sectors) {
        drive.Open(ACTION_FINDOUTPUT, name);
        ULONG size = sectors * 254;
        for (ULONG done = 0; done < size; done += 65536)
            drive.Write(contents.data() + done, std::min<ULONG>(65536, size - done));
        drive.Close();
        drive.ForgetLog();
    };
    std::vector<Case> cases = {
        {[&] { fill(sectors35); }, [&] { drive.Insert(thirtyFive.Data()); }},
        {[&] { fill(sectors40); }, [&] { drive.Insert(forty); }},
    };
    std::vector<double> t = Medians(Measure(cases, timing));

    const char *section = "5b A disk of 40 tracks against one of 35: filled through packets";
    double per35 = t[0] / sectors35 * 1e6, per40 = t[1] / sectors40 * 1e6;
    Compared(section, "fill a 40-track disk (749 sectors), a sector", per40, "us", per40 / per35,
             "per sector, 40 / 35 tracks", "<= 1.2x", 1.2);
    Figure(section, "  fill a 35-track disk (664 sectors), a sector", per35, "us");
}

} // namespace bench
