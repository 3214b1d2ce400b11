/*
 * Times a lock and unlock pair sent to the handler beside the bare port and thread exchanges, then
 * repeats the bare port and packet exchanges with all tasks on one thread. Medians are seconds per
 * operation, printed as rates together with a ratio.
 */
#include <thread>

#include <host/host.h>

#include "drive.h"
#include "floor.h"
#include "report.h"
#include "sections.h"

namespace bench {

void PacketRoundTrip(const Timing &timing)
{
    D64Image image;
    image.Format("round trip");
    image.AddFile("target", D64Image::Bytes(100, 0x55));
    Drive &drive = Drive::Get();
    drive.Insert(image);
    BSTR name = Name("target");
    PortEcho ports;
    ThreadEcho threads;

    // The order of the cases fixes the indices below: t[0] is the handler pair, t[1] the ports,
    // t[2] the threads.
    std::vector<double> t = Medians(Measure(
        {
            {[&] { drive.FreeLock(drive.Locate(name)); }},
            {[&] { ports.RoundTrip(); }},
            {[&] { threads.RoundTrip(); }},
        },
        timing));
    double perTrip = t[0] / 2; // a pair is two round trips
    const char *section = "1 Packet round trip";
    Figure(section, "handler: ACTION_LOCATE_OBJECT + ACTION_FREE_LOCK", 1 / t[0], "pairs/s");
    // With a pair at 20 us and a bare trip at 8 us, perTrip is 10 us and the ratio 1.25, within
    // the limit of 2.
    Compared(section, "bare PutMsg/WaitPort/ReplyMsg, 2 host tasks", 1 / t[1], "trips/s", perTrip / t[1],
             "handler trip / this", "<= 2x", 2);
    Compared(section, "mutex + condition variable, 2 threads", 1 / t[2], "trips/s", perTrip / t[2],
             "handler trip / this");

    // The tools' hand-off: the tasks are fibers of the one thread that
    // started them, switched where they wait.
    std::vector<double> one;
    // HostUseOneThread() comes before the echoes are built, so their tasks start under it; the
    // join makes `one` complete before it is read.
    std::thread([&] {
        HostUseOneThread();
        PortEcho fiberPorts;
        PacketEcho fiberPackets;
        one = Medians(Measure(
            {
                {[&] { fiberPorts.RoundTrip(); }},
                {[&] { fiberPackets.RoundTrip(); }},
            },
            timing));
    }).join();
    Compared(section, "bare PutMsg/WaitPort/ReplyMsg, 2 tasks on one thread", 1 / one[0], "trips/s",
             one[0] / t[1], "this / 2 host tasks");
    Compared(section, "HostDoPacket to a process answering at once, on one thread", 1 / one[1], "trips/s",
             one[1] / one[0], "this / bare trip on one thread");
}

} // namespace bench
