// tarnex mount through the kernel: a disk image mounted in a temporary
// folder, used by ordinary programs and system calls, and the image file
// read afterwards by readers that share nothing with the handler (the
// test's own image reader, cbmconvert) and by `tarnex check`.
#include <algorithm>
#include <functional>

#include <sys/file.h>

#include "control.h"
#include "mount_fixture.h"

namespace {

// Keeps a map of the bytes that each name should hold, changes it along with the folder, and after
// the unmount asks two separate readers for the whole map, so that a missing file, an extra one
// and a wrong byte all show.
TEST_F(MountTest, OrdinaryProgramsWorkAndTheImageHoldsEveryChange)
{
    std::string image = Formatted("disk.d64");
    Mount(image);

    // Sizes around the 254 data bytes of a sector, and a file of many.
    const size_t sizes[] = {0, 1, 253, 254, 255, 508, 509, 40960};
    std::map<std::string, Bytes> expected;
    // Blocks taken by the copies, summed as they are made: the free count asked from statfs below
    // must be 664 less this sum.
    size_t sectors = 0;
    for (size_t i = 0; i < std::size(sizes); i++) {
        std::string name = "file" + std::to_string(i);
        // The same two arguments to Pattern must give the same bytes again: the source file here
        // and the expected bytes below come from separate calls.
        WriteFile("src" + std::to_string(i), Pattern(sizes[i], static_cast<uint8_t>(i)));
        Run("cp src" + std::to_string(i) + " " + M(name));
        expected[name] = Pattern(sizes[i], static_cast<uint8_t>(i));
        sectors += D64Image::SectorsFor(sizes[i]);
    }
    // A loop of its own, run once all the copies are made, so that a later copy that spoils an
    // earlier file is noticed.
    for (size_t i = 0; i < std::size(sizes); i++)
        Run("cmp src" + std::to_string(i) + " " + M("file" + std::to_string(i)));
    // Names are found without regard to case; the virtual files are found
    // by name but never listed.
    Run("cat " + M("FILE7") + " > copy7 && cmp copy7 src7");
    // The eight copies and nothing else: $d64, whose size the next check asks for by name, must be
    // missing from this list.
    EXPECT_EQ(Sh("ls " + mnt).out, "file0\nfile1\nfile2\nfile3\nfile4\nfile5\nfile6\nfile7\n");
    // $d64 is the raw image: 683 sectors of 256 bytes make 174848. Its name goes through Q because
    // the shell would take an unquoted $d64 for a variable.
    EXPECT_EQ(Sh("stat -c %s " + M("file7") + " " + Q("$d64")).out, "40960\n174848\n");
    // Blocks are counted in the 254 bytes of data that a sector holds. Of the 683, the 19 sectors
    // of track 18 belong to the BAM and the directory, so an empty disk has 664 free.
    EXPECT_EQ(Sh("stat -f -c '%S %b %a' " + mnt).out, "254 683 " + std::to_string(664 - sectors) + "\n");
    EXPECT_EQ(Sh("df -B 254 --output=size " + mnt + " | tail -1 | tr -d ' '").out, "683\n");

    Run("mv " + M("file1") + " " + M("renamed"));
    Run("mv " + M("file2") + " " + M("file3")); // over an existing file
    Run("rm " + M("file0"));
    // Both copies are made before the loop erases the old names; after it, expected["file1"] would
    // quietly insert an empty entry and compare against that.
    expected["renamed"] = expected["file1"];
    expected["file3"] = expected["file2"];
    for (const char *gone : {"file0", "file1", "file2"})
        expected.erase(gone);
    // Five files are left of the eight, and the renamed one: file3 stays in the list but now holds
    // the bytes of file2.
    EXPECT_EQ(Sh("ls " + mnt).out, "file3\nfile4\nfile5\nfile6\nfile7\nrenamed\n");

    // Filling the disk stops with ENOSPC and leaves the other files whole.
    WriteFile("huge", Pattern(200000, 9));
    // 200000 bytes need 788 blocks of 254, more than the 664 of an empty disk, so the copy has to
    // run out of space whatever the other files take.
    ToolResult full = Sh("cp huge " + M("huge"));
    EXPECT_NE(full.status, 0);
    EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
    // What was written of the file still takes the rest of the disk; the rm below gives those
    // blocks back, and the free count at the end of the test depends on that.
    EXPECT_EQ(Sh("stat -f -c %a " + mnt).out, "0\n");
    // file3 is compared with src2, since file2 was moved over it.
    Run("cmp src2 " + M("file3") + " && cmp src7 " + M("file7"));
    Run("rm " + M("huge"));

    // Unmount waits for the process to end, not just for the folder to go; the image file is read
    // only after that.
    EXPECT_EQ(Unmount(), 0) << Log();
    D64Image disk = D64Image::Load(Path(image));
    std::map<std::string, Bytes> read;
    // The low three bits of the type byte are the kind of file, and zero is DEL: entries left by
    // deleted files are passed over here.
    for (const D64Image::Entry &e : disk.Directory())
        if ((e.type & 7) != 0) {
            std::string name(e.name.begin(), e.name.end());
            // The cast to unsigned char is needed because tolower is undefined for negative
            // values, which bytes from 0x80 up are where char is signed.
            for (char &c : name) // the reader's names are as stored: letters in PETSCII case
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            read[name] = disk.ReadChain(e.first).bytes;
        }
    EXPECT_EQ(read, expected);
    // Counted afresh from the map, because the sum made while copying still includes files that
    // were deleted or replaced since.
    size_t used = 0;
    for (const auto &[name, bytes] : expected)
        used += D64Image::SectorsFor(bytes.size());
    EXPECT_EQ(disk.FreeTotal(false), static_cast<int>(664 - used));
    EXPECT_EQ(Extracted(image), expected);
    ExpectConsistent(image);
}

// A 40-track disk (SpeedDOS's BAM): 768 blocks, files into tracks 36-40.
TEST_F(MountTest, AFortyTrackDiskHasItsOwnSize)
{
    // The five further tracks have 17 sectors each: 683 + 85 = 768 blocks, of which 768 - 19 = 749
    // are free.
    ToolResult made = Tarnex({"format", "--tracks", "40", "forty.d64", "forty"});
    ASSERT_EQ(made.status, 0) << made.err;
    Mount("forty.d64");
    EXPECT_EQ(Sh("stat -f -c '%S %b %a' " + mnt).out, "254 768 749\n");
    EXPECT_EQ(Sh("df -B 254 --output=size " + mnt + " | tail -1 | tr -d ' '").out, "768\n");
    // 768 sectors of 256 bytes make 196608, so the raw image grows with the disk as well.
    EXPECT_EQ(Sh("stat -c %s " + Q("$d64")).out, "196608\n");
    // More than a 35-track disk holds.
    WriteFile("big", Pattern(700 * 254, 4));
    // 700 blocks are more than the 664 of a 35-track disk, so part of the file has to lie on the
    // tracks from 36 up.
    Run("cp big " + M("big") + " && cmp big " + M("big"));
    // 749 free blocks less the 700 of the file leave 49.
    EXPECT_EQ(Sh("stat -f -c %a " + mnt).out, "49\n");
    EXPECT_EQ(Unmount(), 0) << Log();
    // The image has the size it was made with: writing it back neither cuts off the upper tracks
    // nor appends anything.
    EXPECT_EQ(ReadFile("forty.d64").size(), 196608u);
    ToolResult back = Tarnex({"cat", "forty.d64", "big"});
    EXPECT_EQ(Bytes(back.out.begin(), back.out.end()), Pattern(700 * 254, 4));
    ExpectConsistent("forty.d64");
}

// Runs a table of calls against one mounted disk. The refused calls must leave the disk as it was,
// because later rows and the checks after the loop rely on the two files.
TEST_F(MountTest, WhatTheDiskCannotDoFailsWithItsError)
{
    std::string image = Formatted("disk.d64", {{"kept", Pattern(300)}, {"other", Pattern(10, 1)}});
    Mount(image);
    // Held open for the whole table, which is what makes the rows about "other" fail with EBUSY.
    // It is opened without O_TRUNC and nothing is written, so its ten bytes must still be there at
    // the end.
    int busy = open(M("other").c_str(), O_WRONLY);
    ASSERT_GE(busy, 0) << std::strerror(errno);

    struct Case {
        const char *what;
        int expected;
        std::function<int()> call;
    };
    // The calls capture this string by reference, so it has to be declared before the table and
    // outlive it.
    const std::string kept = M("kept");
    // The rows run from top to bottom, and "it" in a description means the file of the row before.
    // "OTHER" is the open file in another spelling, so the lookup without regard to case is tested
    // along with the error. The row with a size of 300 needs the renames above it to have failed.
    const Case cases[] = {
        {"mkdir", EOPNOTSUPP, [&] { return mkdir(M("folder").c_str(), 0755); }},
        {"symlink", EOPNOTSUPP, [&] { return symlink("kept", M("link").c_str()); }},
        {"link", EOPNOTSUPP, [&] { return link(kept.c_str(), M("link").c_str()); }},
        {"mkfifo", EOPNOTSUPP, [&] { return mkfifo(M("fifo").c_str(), 0644); }},
        {"a name of 17 characters", ENAMETOOLONG,
         [&] { return Closed(open(M("abcdefghijklmnopq").c_str(), O_CREAT | O_WRONLY, 0644)); }},
        {"an asterisk, which the disk reads back as another character", EILSEQ,
         [&] { return Closed(open(M("a*b").c_str(), O_CREAT | O_WRONLY, 0644)); }},
        {"a letter beyond ASCII", EILSEQ, [&] { return Closed(open(M("caf\xC3\xA9").c_str(), O_CREAT | O_WRONLY, 0644)); }},
        {"a character beyond ISO-8859-1", EILSEQ, [&] { return rename(kept.c_str(), M("\xE2\x82\xAC").c_str()); }},
        {"deleting the image of the disk", EPERM, [&] { return unlink(M("$d64").c_str()); }},
        {"emptying it", EOPNOTSUPP, [&] { return truncate(M("$d64").c_str(), 0); }},
        {"shortening it", EOPNOTSUPP, [&] { return truncate(M("$d64").c_str(), 100); }},
        {"growing it", EFBIG, [&] { return truncate(M("$d64").c_str(), 200000); }},
        {"opening a file open for writing", EBUSY, [&] { return Closed(open(M("other").c_str(), O_RDONLY)); }},
        {"deleting it", EBUSY, [&] { return unlink(M("other").c_str()); }},
        {"renaming over it", EBUSY, [&] { return rename(kept.c_str(), M("OTHER").c_str()); }},
        {"renaming over it without replacing it", EEXIST,
         [&] { return renameat2(AT_FDCWD, kept.c_str(), AT_FDCWD, M("OTHER").c_str(), RENAME_NOREPLACE); }},
        {"a name of 16 characters", 0,
         [&] { return Closed(open(M("abcdefghijklmnop").c_str(), O_CREAT | O_WRONLY, 0644)); }},
        {"chmod", 0, [&] { return chmod(kept.c_str(), 0600); }},
        {"touch", 0, [&] { return utimensat(AT_FDCWD, kept.c_str(), nullptr, 0); }},
        {"a size of 300, which the file has", 0, [&] { return truncate(kept.c_str(), 300); }},
    };
    for (const Case &c : cases) {
        // Closed hands a failed open's -1 on and makes no system call for it, so ErrnoOf still
        // reads the errno of the open itself.
        int result = ErrnoOf(c.call);
        EXPECT_EQ(result, c.expected) << c.what << ": " << std::strerror(result);
    }
    // Must come before the unmount: fusermount3 -u refuses a folder in which a file is still open.
    close(busy);
    // chmod 0600 reported success, yet the mode is still 644: the call is accepted without its
    // bits being stored.
    EXPECT_EQ(Sh("stat -c '%s %a' " + kept).out, "300 644\n"); // nothing kept, nothing lost
    // Emptying a file is possible, unlike emptying $d64 in the table.
    EXPECT_EQ(ErrnoOf([&] { return truncate(kept.c_str(), 0); }), 0);
    // The name of 16 characters is the one file that the table added; no folder, link or fifo was
    // left behind by a refused call.
    EXPECT_EQ(Sh("ls " + mnt).out, "abcdefghijklmnop\nkept\nother\n");
    EXPECT_EQ(Sh("stat -c %s " + kept).out, "0\n");
    EXPECT_EQ(Unmount(), 0) << Log();
    EXPECT_EQ(D64Image::Load(Path(image)).ReadFile("other"), Pattern(10, 1));
    ExpectConsistent(image);
}

// The mode is checked at both ends: the kernel's own mount options must begin with ro, and the
// image file must be the same byte for byte after the attempts.
TEST_F(MountTest, ReadOnlyMountIsReadOnlyInTheKernelAndRefusesEveryChangeWithErofs)
{
    std::string image = Formatted("disk.d64", {{"kept", Pattern(600)}});
    Bytes before = ReadFile(image);
    Mount(image, {"-o", "ro"});
    const std::string kept = M("kept");
    WriteFile("src", Pattern(600));
    Run("cmp src " + kept);
    // /proc/mounts begins its option list with ro or rw, so the first three characters settle it.
    EXPECT_EQ(MountOptions().substr(0, 3), "ro,") << MountOptions();
    // Mapped, the file shows its bytes.
    EXPECT_EQ(Mapped(kept), Pattern(600));

    // Each call would change the disk or an entry on a writable mount. Opening for writing counts
    // as a change too, even though no byte is written.
    const std::pair<const char *, std::function<int()>> changes[] = {
        {"mkdir", [&] { return mkdir(M("folder").c_str(), 0755); }},
        {"create", [&] { return Closed(open(M("new").c_str(), O_CREAT | O_WRONLY, 0644)); }},
        {"write", [&] { return Closed(open(kept.c_str(), O_WRONLY)); }},
        {"empty", [&] { return Closed(open(kept.c_str(), O_WRONLY | O_TRUNC)); }},
        {"truncate", [&] { return truncate(kept.c_str(), 10); }},
        {"unlink", [&] { return unlink(kept.c_str()); }},
        {"rename", [&] { return rename(kept.c_str(), M("moved").c_str()); }},
        {"symlink", [&] { return symlink("kept", M("link").c_str()); }},
        {"touch", [&] { return utimensat(AT_FDCWD, kept.c_str(), nullptr, 0); }},
    };
    for (const auto &[what, call] : changes)
        EXPECT_EQ(ErrnoOf(call), EROFS) << what;
    EXPECT_EQ(Unmount(), 0) << Log();
    EXPECT_TRUE(ReadFile(image) == before) << "the image changed";
}

TEST_F(MountTest, AnImageWithoutWritePermissionIsMountedWriteProtected)
{
    // Root too: the user did not give write permission.
    std::string image = Formatted("disk.d64", {{"kept", Pattern(600)}});
    // The permission is taken away after Formatted has saved the image and before the mount looks
    // at it.
    ASSERT_EQ(chmod(Path(image).c_str(), 0444), 0);
    Bytes before = ReadFile(image);
    Mount(image);
    // Mount sends the output of the process to mount.log, which is where the notice is looked for.
    EXPECT_NE(Log().find("tarnex: mount: " + Path(image) +
                         ": no write permission on the image file: the disk is write-protected\n"),
              std::string::npos)
        << Log();
    // EROFS and not EACCES: the answer is that of a write-protected disk, not of a file with the
    // wrong permissions.
    EXPECT_EQ(ErrnoOf([&] { return Closed(open(M("new").c_str(), O_CREAT | O_WRONLY, 0644)); }), EROFS);
    EXPECT_EQ(ErrnoOf([&] { return unlink(M("kept").c_str()); }), EROFS);
    EXPECT_EQ(Unmount(), 0) << Log();
    EXPECT_TRUE(ReadFile(image) == before) << "the image changed";
}

// Follows the hold on an image through a swap: while it is in the mount, commands are turned away;
// once another disk is in, it is free, and the refusal names the new one.
TEST_F(MountTest, AMountedImageIsRefusedToCommandsAndToASecondMount)
{
    std::string first = Formatted("first.d64");
    std::string second = Formatted("second.d64");
    WriteFile("f", Pattern(100, 1));
    Mount(first);
    // Can be put together only after Mount, which sets server to the process number that the
    // message contains.
    const std::string mounted = ": the image is mounted at " + mnt + " by process " + std::to_string(server) +
                                " (tarnex mount); unmount it first (fusermount3 -u " + mnt + ")\n";
    // Refused at once, however long a command would wait for another.
    ToolResult put = Tarnex({"put", "--wait=600", first, "f"});
    // With --wait=600 a command that waited here would hold the test up for ten minutes instead of
    // failing at once.
    EXPECT_EQ(put.status, 1);
    EXPECT_EQ(put.err, "tarnex: put: " + first + mounted);
    EXPECT_EQ(Tarnex({"ls", "--wait=600", first}).err, "tarnex: ls: " + first + mounted);
    std::filesystem::create_directory(dir / "other");
    ToolResult again = Tarnex({"mount", "--wait=600", first, "other"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "tarnex: mount: " + first + mounted);
    // Swapping in the disk that is already in the folder gets the same refusal as any other use of
    // it.
    EXPECT_EQ(Tarnex({"mount", "--swap", first, mnt}).err, "tarnex: mount: " + first + mounted);

    // What the mount was given stays.
    Run("cp f " + M("copied"));
    // Once swapped out, the image is free; the one swapped in is not.
    ASSERT_EQ(Tarnex({"mount", "--swap", second, mnt}).status, 0);
    // The host file f is stored as "put", beside the "copied" that came through the folder; both
    // are looked for at the end.
    EXPECT_EQ(Tarnex({"put", first, "f", "put"}).status, 0);
    // The same text fits the second disk, because the folder and the process are unchanged and
    // just the image's name differs.
    EXPECT_EQ(Tarnex({"put", second, "f"}).err, "tarnex: put: " + second + mounted);
    EXPECT_EQ(Unmount(), 0) << Log();

    D64Image disk = D64Image::Load(Path(first));
    // "copied" must have reached the image before the swap let it go: otherwise the put above
    // would have worked on a disk without it, and one of the two files would be lost.
    EXPECT_EQ(disk.ReadFile("copied"), Pattern(100, 1));
    EXPECT_EQ(disk.ReadFile("put"), Pattern(100, 1));
    ExpectConsistent(first);
}

// Stops the process with a signal to hold open the short time between the end of the mount and the
// end of its process, and checks what a command does then with and without time to wait.
TEST_F(MountTest, ACommandAfterTheUnmountWaitsForTheMountToFinish)
{
    std::string image = Formatted("disk.d64");
    WriteFile("f", Pattern(3000, 4));
    Mount(image);
    Run("cp f " + M("copied"));
    // Held where it would write the disk back: unmounted, not yet ended.
    ASSERT_EQ(kill(server, SIGSTOP), 0);
    // The lazy unmount takes the folder away at once and does not depend on an answer from the
    // stopped process.
    Run("fusermount3 -u -z " + mnt);
    // If this fails, the test returns with server still set, and the SIGKILL in TearDown ends a
    // stopped process too.
    ASSERT_FALSE(Mounted());
    ToolResult early = Tarnex({"check", "--wait=0", image});
    // With no time to wait the command gives up, and its message tells of a mount that is ending,
    // not of one to be unmounted first.
    EXPECT_EQ(early.status, 1);
    EXPECT_EQ(early.err, "tarnex: check: " + image +
                             ": the image is being written back by a mount that is ending (process " +
                             std::to_string(server) + "), still after 0 s (--wait=SECONDS waits longer)\n");
    // With time to wait, the command runs once the mount has ended.
    StartedProgram check(TARNEX_TOOL, {"check", "--wait=600", image}, dir);
    // Has to come before check.Wait(): the command waits for the mount's process, which cannot end
    // while it is stopped.
    ASSERT_EQ(kill(server, SIGCONT), 0);
    ToolResult r = check.Wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, image + ": consistent\n");
    int status = 0;
    // Unmount cannot be used here, as the folder is gone already; the process is collected by
    // hand, and server is reset so that TearDown does not signal a process number no longer in
    // use.
    ASSERT_EQ(waitpid(server, &status, 0), server);
    server = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Log();
    EXPECT_EQ(D64Image::Load(Path(image)).ReadFile("copied"), Pattern(3000, 4));
}

// After the mv the path leads to a new file without any lock on it, so the refusal has to come
// from something other than a lock on the file found there.
TEST_F(MountTest, AFileRenamedOverAMountedImageIsStillRefused)
{
    std::string image = Formatted("disk.d64");
    Mount(image);
    // As a commit replaces the file: the mount's lock stays with the old one.
    Run("cp " + image + " copy.d64 && mv copy.d64 " + image);
    const std::string mounted = ": the image is mounted at " + mnt + " by process " + std::to_string(server) +
                                " (tarnex mount); unmount it first (fusermount3 -u " + mnt + ")\n";
    WriteFile("f", Pattern(10, 3));
    EXPECT_EQ(Tarnex({"put", image, "f"}).err, "tarnex: put: " + image + mounted);
    std::filesystem::create_directory(dir / "other");
    EXPECT_EQ(Tarnex({"mount", image, "other"}).err, "tarnex: mount: " + image + mounted);
    EXPECT_EQ(Unmount(), 0) << Log();
}

// A process killed with SIGKILL cleans up nothing itself, so whatever keeps the image from others
// must vanish with the process.
TEST_F(MountTest, AKilledMountLeavesNoLock)
{
    std::string image = Formatted("disk.d64");
    Mount(image);
    kill(server, SIGKILL);
    // Waits until the process is really gone; a put tried earlier could still find the image held.
    waitpid(server, nullptr, 0);
    server = -1;
    // The dead mount is still listed until it is undone; the image is free.
    WriteFile("f", Pattern(10, 2));
    ToolResult put = Tarnex({"put", "--wait=0", image, "f"});
    EXPECT_EQ(put.status, 0) << put.err;
    // The dead mount has to go before the next Mount: its line in mountinfo would make Mounted()
    // true at once, and Mount would return before the new one is ready.
    Run("fusermount3 -u -z " + mnt);
    Mount(image);
    // The file put while the dead mount was still listed is read through the new one.
    Run("cmp f " + M("f"));
    EXPECT_EQ(Unmount(), 0) << Log();
}

// Compares the permission bits shown with what the disk allows, for one locked file on a writable
// disk and then for disks that cannot be written at all.
TEST_F(MountTest, WhereTheDiskRefusesWritesNothingShowsWritePermission)
{
    D64Image disk;
    disk.Format("disk");
    disk.AddFile("plain", Pattern(10));
    // The lock is a bit of the entry's type byte; it is the one thing here that sets this file's
    // 444 apart from the 644 of "plain".
    disk.AddFile("Guard", Pattern(300, 1), D64Image::kClosed | D64Image::kLocked | D64Image::kPrg);
    disk.Save(Path("disk.d64"));
    Mount("disk.d64");
    const std::string guard = M("Guard");
    EXPECT_EQ(Sh("stat -c '%n %a' " + M("plain") + " " + guard + " " + mnt).out,
              M("plain") + " 644\n" + guard + " 444\n" + mnt + " 755\n");
    // Refused by the handler with its own errors, whatever the caller's
    // rights; the file is read as ever.
    const std::pair<const char *, std::function<int()>> refused[] = {
        {"unlink", [&] { return unlink(guard.c_str()); }},
        {"open for writing", [&] { return Closed(open(guard.c_str(), O_WRONLY)); }},
        {"empty", [&] { return Closed(open(guard.c_str(), O_WRONLY | O_TRUNC)); }},
    };
    // Matched to the table above by position: deleting a locked file gives EPERM, opening it for
    // writing EACCES, with or without O_TRUNC.
    const int expected[] = {EPERM, EACCES, EACCES};
    for (size_t i = 0; i < std::size(refused); i++)
        EXPECT_EQ(ErrnoOf(refused[i].second), expected[i]) << refused[i].first;
    WriteFile("guard.src", Pattern(300, 1));
    Run("cmp guard.src " + guard);
    int fd = open(guard.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    struct stat st = {};
    // fstat asks through the open file and not through its name, which the stat above has covered.
    EXPECT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u) << "an open file shows its lock too";
    close(fd);
    EXPECT_EQ(Unmount(), 0) << Log();
    EXPECT_EQ(D64Image::Load(Path("disk.d64")).ReadFile("Guard"), Pattern(300, 1));

    // A disk mounted write-protected, and one whose BAM is of a foreign
    // version (mounted read-only): no file and not the folder can be written.
    D64Image foreign = disk;
    // The copy has the same two files as the first disk, so the same modes are expected from both
    // rounds of the loop.
    foreign.SetVersion('B');
    foreign.Save(Path("foreign.d64"));
    // The first disk is made read-only by its option, the second by its own contents with no
    // option given. The first element spells out its type so that the plain braces of the second
    // convert to it.
    for (const auto &[image, args] : {std::pair<std::string, std::vector<std::string>>{"disk.d64", {"-o", "ro"}},
                                      {"foreign.d64", {}}}) {
        Mount(image, args);
        // The folder loses its write bits too, 555 for 755, since no file can be made in it.
        EXPECT_EQ(Sh("stat -c %a " + M("plain") + " " + guard + " " + mnt).out, "444\n444\n555\n") << image;
        EXPECT_EQ(Unmount(), 0) << Log();
    }
}

TEST_F(MountTest, NamesAlikeButForCaseAreTwoFiles)
{
    D64Image disk;
    disk.Format("disk");
    disk.AddFile("ab", Pattern(10, 1));
    disk.AddFile("AB", Pattern(20, 2));
    disk.Save(Path("disk.d64"));
    Mount("disk.d64");
    EXPECT_EQ(Sh("ls " + mnt).out, "AB\nab\n");
    // An exact match of the name has to win over one that differs in case; otherwise both names
    // would show the same size.
    EXPECT_EQ(Sh("stat -c %s " + M("ab") + " " + M("AB")).out, "10\n20\n");

    // Both open for writing: each name shows its own file's size.
    int small = open(M("ab").c_str(), O_WRONLY | O_TRUNC);
    int large = open(M("AB").c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(small, 0) << std::strerror(errno);
    ASSERT_GE(large, 0) << std::strerror(errno);
    EXPECT_EQ(write(small, "12345", 5), 5);
    EXPECT_EQ(write(large, "1234567890", 10), 10);
    // Asked while both files are open, so the sizes must come from the writes in progress, each
    // kept under its own spelling.
    EXPECT_EQ(Sh("stat -c %s " + M("ab") + " " + M("AB")).out, "5\n10\n");
    close(small);
    close(large);
    // Both files are closed by now, as an open one cannot be deleted. The sizes and bytes
    // afterwards show that the rm took "AB" and left "ab".
    Run("rm " + M("AB"));
    EXPECT_EQ(Sh("ls " + mnt).out, "ab\n");
    EXPECT_EQ(Sh("cat " + M("ab")).out, "12345");
    EXPECT_EQ(Unmount(), 0) << Log();
    ExpectConsistent("disk.d64");
}

TEST_F(MountTest, FuseDebuggingOptionsReachLibfuse)
{
    std::string image = Formatted("disk.d64", {{"kept", Pattern(10)}});
    for (const std::vector<std::string> &options : {std::vector<std::string>{"-d"}, {"-o", "debug"}}) {
        // Mount appends to the log, so without this the INIT line of the first round would satisfy
        // the check of the second.
        std::filesystem::remove(dir / "mount.log");
        Mount(image, options);
        EXPECT_EQ(Sh("ls " + mnt).out, "kept\n");
        EXPECT_EQ(Unmount(), 0) << Log();
        // libfuse prints this line for the first request of a mount when debugging is on, so it
        // shows that the option got through.
        EXPECT_NE(Log().find("opcode: INIT"), std::string::npos) << options.back() << ":\n" << Log();
    }
}

// Reads the image file in the middle of a write: after fsync the entry, the chain of sectors and
// the BAM must agree on the file as it stands, and the open file must then go on growing.
TEST_F(MountTest, FsyncPutsTheFileTheDirectoryAndTheBamOnTheImage)
{
    std::string image = Formatted("disk.d64");
    Mount(image);
    Bytes data = Pattern(1500, 3);
    int fd = open(M("synced").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    // The first 1000 of the 1500 bytes; they need 4 blocks, 3 full ones and one of 238 bytes.
    ASSERT_EQ(write(fd, data.data(), 1000), 1000);
    ASSERT_EQ(fsync(fd), 0) << std::strerror(errno);

    // Still mounted and open: the image file is a whole disk.
    D64Image disk = D64Image::Load(Path(image));
    D64Image::Entry entry = disk.Find("synced");
    // The block count in the entry is already right, although the file has not been closed.
    EXPECT_EQ(entry.blocks, D64Image::SectorsFor(1000));
    D64Image::Chain chain = disk.ReadChain(entry.first);
    ASSERT_TRUE(chain.ok) << chain.error;
    EXPECT_EQ(chain.bytes, Bytes(data.begin(), data.begin() + 1000));
    // Sectors in the chain but free in the BAM would be given to the next file written and
    // overwrite this one.
    for (D64Image::Ts ts : chain.sectors)
        EXPECT_FALSE(disk.IsFree(ts.track, ts.sector)) << int(ts.track) << "/" << int(ts.sector);
    EXPECT_EQ(disk.FreeTotal(false), 664 - static_cast<int>(D64Image::SectorsFor(1000)));
    // The mount holds the image's lock, so the check reads a copy.
    Run("cp " + image + " copy.d64");
    ExpectConsistent("copy.d64");
    // The virtual file and the image on the host are the same bytes at this point, as nothing was
    // written since the fsync.
    Run("cmp " + Q("$d64") + " " + image);

    // The file goes on where it stood.
    ASSERT_EQ(write(fd, data.data() + 1000, 500), 500);
    ASSERT_EQ(close(fd), 0);
    EXPECT_EQ(Unmount(), 0) << Log();
    // The bytes written before and after the fsync form one file.
    EXPECT_EQ(D64Image::Load(Path(image)).ReadFile("synced"), data);
    ExpectConsistent(image);
}

// An fsync that fails must report it and keep the data, so that a second one, with no write in
// between, still brings it to the image.
TEST_F(MountTest, FsyncFailsWhileTheImageCannotBeReplacedAndCommitsOnceItCan)
{
    std::string image = Formatted("disk.d64");
    Mount(image);
    Bytes data = Pattern(700, 4);
    int fd = open(M("kept").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(write(fd, data.data(), data.size()), 700);
    // A folder where the image was: the disk cannot be renamed over it.
    ASSERT_EQ(rename(Path(image).c_str(), Path("aside.d64").c_str()), 0);
    ASSERT_EQ(mkdir(Path(image).c_str(), 0755), 0);
    // EISDIR is what rename gives for a file put over a folder, so the error of the commit reaches
    // the caller unchanged.
    EXPECT_EQ(ErrnoOf([&] { return fsync(fd); }), EISDIR);
    ASSERT_EQ(rmdir(Path(image).c_str()), 0);
    // The old image is back at its path, so the next commit has a file to replace.
    ASSERT_EQ(rename(Path("aside.d64").c_str(), Path(image).c_str()), 0);
    EXPECT_EQ(fsync(fd), 0) << std::strerror(errno);
    // All 700 bytes were written before the failed fsync; finding them here means that the failure
    // did not mark them as stored.
    EXPECT_EQ(D64Image::Load(Path(image)).ReadFile("kept"), data);
    close(fd);
    EXPECT_EQ(Unmount(), 0) << Log();
    ExpectConsistent(image);
}

// Keeps one file open for reading and one for writing while their disk is swapped, ejected and put
// back. Both must fail with ENODEV meanwhile and then work again without being opened anew.
TEST_F(MountTest, FilesOpenOnASwappedDiskFailUntilItReturns)
{
    std::string first = Formatted("first.d64", {{"a", Pattern(700, 5)}});
    std::string second = Formatted("second.d64", {{"b", Pattern(10, 6)}});
    Bytes secondBefore = ReadFile(second);
    Mount(first);
    int reader = open(M("a").c_str(), O_RDONLY);
    int writer = open(M("w").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(reader, 0);
    ASSERT_GE(writer, 0);
    Bytes data = Pattern(300, 7);
    // The first 200 of 300 bytes go out before the swap, the other 100 are tried during it and
    // written after it.
    ASSERT_EQ(write(writer, data.data(), 200), 200);

    ToolResult swapped = Tarnex({"mount", "--swap", second, mnt});
    ASSERT_EQ(swapped.status, 0) << swapped.err;
    EXPECT_EQ(Sh("ls " + mnt).out, "b\n");
    char buffer[700];
    EXPECT_EQ(ErrnoOf([&] { return pread(reader, buffer, sizeof buffer, 0); }), ENODEV);
    // Had this write been taken, its bytes would have gone to the second disk, which is compared
    // with its first state at the end.
    EXPECT_EQ(ErrnoOf([&] { return write(writer, data.data() + 200, 100); }), ENODEV);

    ToolResult ejected = Tarnex({"mount", "--eject", mnt});
    ASSERT_EQ(ejected.status, 0) << ejected.err;
    ToolResult empty = Sh("ls " + mnt);
    // With no disk in it the folder stays mounted, but it cannot be listed.
    EXPECT_NE(empty.status, 0);
    EXPECT_NE(empty.err.find("No such device"), std::string::npos) << empty.err;

    swapped = Tarnex({"mount", "--swap", first, mnt});
    ASSERT_EQ(swapped.status, 0) << swapped.err;
    ASSERT_EQ(pread(reader, buffer, sizeof buffer, 0), 700);
    EXPECT_EQ(Bytes(buffer, buffer + 700), Pattern(700, 5));
    // The offset of 200 is given outright, so the result does not depend on where the failed write
    // left the file position.
    EXPECT_EQ(pwrite(writer, data.data() + 200, 100, 200), 100);
    close(reader);
    close(writer);
    EXPECT_EQ(Unmount(), 0) << Log();

    D64Image disk = D64Image::Load(Path(first));
    EXPECT_EQ(disk.ReadFile("w"), data);
    // 300 bytes take 2 blocks; the count covers the part written before the swap and the part
    // written after it.
    EXPECT_EQ(disk.Find("w").blocks, D64Image::SectorsFor(300));
    ExpectConsistent(first);
    EXPECT_TRUE(ReadFile(second) == secondBefore) << "the second disk changed";
}

// Every disk the handler formats gets the same ID, so two disks of one name
// are common: the second takes the volume over, but a file open on the first
// writes nothing on it and goes on once its own disk is back.
TEST_F(MountTest, AFileOfOneDiskWritesNothingOnAnotherOfItsName)
{
    // Formatted names a disk after the part of the file name before the dot, so this one is
    // "work".
    std::string first = Formatted("work.d64", {{"a", Pattern(700, 5)}});
    D64Image twin;
    // Built by hand, because Formatted would have named a disk in twin.d64 "twin" and the two
    // would not be alike.
    twin.Format("work");
    twin.AddFile("b", Pattern(5000, 6));
    twin.Save(Path("twin.d64"));
    Bytes twinBefore = ReadFile("twin.d64");
    Mount(first);
    int writer = open(M("w").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(writer, 0);
    Bytes data = Pattern(300, 7);
    ASSERT_EQ(write(writer, data.data(), 200), 200);

    ASSERT_EQ(Tarnex({"mount", "--swap", "twin.d64", mnt}).status, 0);
    EXPECT_EQ(Sh("ls " + mnt).out, "b\n");
    // The name of the disk cannot tell the two apart here, and still the write must be refused.
    EXPECT_EQ(ErrnoOf([&] { return write(writer, data.data() + 200, 100); }), ENODEV);

    ASSERT_EQ(Tarnex({"mount", "--swap", first, mnt}).status, 0);
    EXPECT_EQ(pwrite(writer, data.data() + 200, 100, 200), 100);
    close(writer);
    EXPECT_EQ(Unmount(), 0) << Log();
    D64Image disk = D64Image::Load(Path(first));
    EXPECT_EQ(disk.ReadFile("w"), data);
    // The other file of the disk came through the two swaps untouched.
    EXPECT_EQ(disk.ReadFile("a"), Pattern(700, 5));
    ExpectConsistent(first);
    EXPECT_TRUE(ReadFile("twin.d64") == twinBefore) << "the other disk of the name changed";
}

// Reads by mapping, so the bytes come out of the kernel's page cache. Pages kept from before a
// write, a truncate or a swap, or under another spelling of the name, would show up as old
// contents.
TEST_F(MountTest, ReadsThroughTheKernelCacheSeeEveryChangeAndEveryDisk)
{
    std::string first = Formatted("first.d64", {{"f", Pattern(3000, 1)}});
    std::string second = Formatted("second.d64", {{"f", Pattern(2000, 2)}});
    Mount(first);
    // Both spellings are mapped first, so that each may have pages in the cache before the file
    // changes.
    EXPECT_EQ(Mapped(M("F")), Pattern(3000, 1));
    EXPECT_EQ(Mapped(M("f")), Pattern(3000, 1));
    // Changed under one spelling of its name, read under the other.
    const Bytes changed = Pattern(2500, 3), shortened(changed.begin(), changed.begin() + 1000);
    WriteFile("new", changed);
    Run("cp new " + M("f"));
    // The file shrank from 3000 to 2500 bytes, so a stale size would be noticed as well as stale
    // bytes.
    EXPECT_EQ(Mapped(M("F")), changed);
    Run("cmp new " + M("F"));
    ASSERT_EQ(truncate(M("f").c_str(), 1000), 0) << std::strerror(errno);
    EXPECT_EQ(Mapped(M("F")), shortened);
    // Another disk, a file of the same name.
    ASSERT_EQ(Tarnex({"mount", "--swap", second, mnt}).status, 0);
    // The new disk's file has a size of its own too, 2000 bytes against the 1000 left on the
    // first.
    EXPECT_EQ(Mapped(M("F")), Pattern(2000, 2));
    EXPECT_EQ(Mapped(M("f")), Pattern(2000, 2));
    EXPECT_EQ(Unmount(), 0) << Log();
    // The shortened file was on its image before the swap or was written out by it; the later
    // reads concerned the other disk.
    EXPECT_EQ(D64Image::Load(Path(first)).ReadFile("f"), shortened);
}

TEST_F(MountTest, AFileClosedWhileItsDiskIsOutIsEndedWhenTheDiskReturns)
{
    std::string first = Formatted("first.d64");
    std::string second = Formatted("second.d64");
    Mount(first);
    int writer = open(M("w").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(writer, 0);
    Bytes data = Pattern(600, 8);
    ASSERT_EQ(write(writer, data.data(), data.size()), 600);
    ASSERT_EQ(Tarnex({"mount", "--swap", second, mnt}).status, 0);
    // The result is not checked: the disk is out, and what counts is the state of the file once it
    // is back.
    close(writer);
    ASSERT_EQ(Tarnex({"mount", "--swap", first, mnt}).status, 0);
    // Ended: the file is no longer held, and its entry has its blocks.
    int again = open(M("w").c_str(), O_WRONLY);
    // A file still held for its old writer would be refused with EBUSY.
    EXPECT_GE(again, 0) << std::strerror(errno);
    close(again);
    EXPECT_EQ(Unmount(), 0) << Log();
    D64Image disk = D64Image::Load(Path(first));
    EXPECT_EQ(disk.ReadFile("w"), data);
    // 600 bytes take 3 blocks, a count that can be entered only once the disk is back in the
    // mount.
    EXPECT_EQ(disk.Find("w").blocks, D64Image::SectorsFor(600));
    ExpectConsistent(first);
}

// Unmount sends the signal in place of running fusermount3. It then demands that the process exits
// by itself with 0 and that the folder is gone, so a process simply killed by the signal fails the
// test.
TEST_F(MountTest, SigintAndSigtermEndTheMountWithTheDirectoryWritten)
{
    std::string image = Formatted("disk.d64");
    WriteFile("src", Pattern(2000, 4));
    for (int signal : {SIGINT, SIGTERM}) {
        // A name for each signal, as the second round mounts the image that already holds the file
        // of the first.
        std::string name = "after" + std::to_string(signal);
        Mount(image);
        Run("cp src " + M(name));
        EXPECT_EQ(Unmount(signal), 0) << Log();
        EXPECT_EQ(D64Image::Load(Path(image)).ReadFile(name), Pattern(2000, 4)) << "after signal " << signal;
    }
    ExpectConsistent(image);
}

TEST_F(MountTest, DamagedEntriesAreNamedWhenTheDiskIsMounted)
{
    D64Image disk;
    disk.Format("damaged");
    disk.AddFile("good", Pattern(300));
    disk.AddFile("loop", Pattern(600), D64Image::kClosed | D64Image::kPrg, {{4, 0}, {4, 1}, {4, 2}});
    // 600 bytes fill the three sectors given above; linking the last, 4/2, back to the first, 4/0,
    // makes the chain run in a circle.
    disk.SetLink(4, 2, 4, 0);
    // An empty name. Slots count from 0, so this third entry is the "slot 2" of the message below.
    disk.AddFile(D64Image::Bytes{}, Pattern(100), D64Image::kClosed | D64Image::kPrg, {{5, 0}});
    disk.Save(Path("damaged.d64"));
    // Without -f the command returns once the mount runs in the background, and its messages are
    // in its own output and not in mount.log.
    ToolResult started = Tarnex({"mount", "damaged.d64", mnt});
    ASSERT_EQ(started.status, 0) << started.err;
    EXPECT_EQ(started.err,
              "tarnex: mount: \"loop\": broken chain (it runs in a circle at track 4 sector 0): not in the folder "
              "(tarnex extract --ignore-errors saves what can be read)\n"
              "tarnex: mount: the entry without a name in slot 2: no name: not in the folder (tarnex extract "
              "--ignore-errors saves what can be read)\n");
    EXPECT_EQ(Sh("ls " + mnt).out, "good\n");
    // This mount was not started by Mount, so server is still -1 and TearDown would not undo it.
    Run("fusermount3 -u " + mnt);
}

// First a good mount in the background and swaps that it must refuse while keeping its disk, then
// a table of commands that must end with nothing mounted.
TEST_F(MountTest, StartsInTheBackgroundOnceMountedAndRefusesBadInput)
{
    std::string image = Formatted("disk.d64");
    ToolResult started = Tarnex({"mount", image, mnt});
    ASSERT_EQ(started.status, 0) << started.err;
    EXPECT_TRUE(Mounted());
    Run("echo hello > " + M("hello") + " && test \"$(cat " + M("HELLO") + ")\" = hello");
    // The mount checks a new disk itself before the old one leaves.
    WriteFile("short.d64", Bytes(1000));
    // The swap request is an ioctl, which needs an open file inside the mount; the folder itself
    // serves.
    int folder = open(mnt.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    const std::pair<std::string, int> swaps[] = {
        {Path("short.d64"), EINVAL}, {"short.d64", EINVAL}, {Path("missing.d64"), ENOENT}};
    for (const auto &[path, expected] : swaps) {
        tarnex::SwapRequest request = {};
        std::strcpy(request.path, path.c_str());
        // Sent straight to the mount, past the checks that the command might make beforehand.
        EXPECT_EQ(ErrnoOf([&] { return ioctl(folder, tarnex::kSwapIoctl, &request); }), expected) << path;
    }
    // An open folder keeps the mount busy just as an open file does, and the plain fusermount3 -u
    // below would fail.
    close(folder);
    // After three refused swaps the first disk is still in place with its file.
    EXPECT_EQ(Sh("ls " + mnt).out, "hello\n");
    Run("fusermount3 -u " + mnt);

    std::filesystem::create_directory(dir / "plain");
    D64Image unreadable;
    unreadable.Format("bad bam");
    // Marks sector 0 of track 18, the BAM, as unreadable; without it the mount cannot tell which
    // blocks are free.
    unreadable.SetErrorCode(18, 0, 5);
    unreadable.Save(Path("unreadable.d64"));
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *message;
    };
    // Exit status 1 stands for an image or a folder that cannot be used, 2 for a command line that
    // is wrong in itself. The message is looked for as a part of the output, so some rows give
    // just the name at fault.
    const Case cases[] = {
        {{"mount", "missing.d64", mnt}, 1, "tarnex: mount: missing.d64: no such image file\n"},
        {{"mount", "short.d64", mnt}, 1, "short.d64"},
        {{"mount", "mnt", mnt}, 1, "mnt"},
        {{"mount", "unreadable.d64", mnt, "-f"}, 1, "unreadable.d64: the disk cannot be used: its BAM and directory on track 18 could not be read"},
        {{"mount", image, "disk.d64"}, 1, "not a folder"},
        {{"mount", image, mnt, "-o", "exec"}, 2, "unknown mount option \"exec\""},
        {{"mount", image}, 2, "missing operand"},
        {{"mount", "--swap", image, "plain"}, 1, "not a folder mounted by tarnex mount"},
        {{"mount", "--swap", image, "."}, 1, "not a folder mounted by tarnex mount"},
    };
    for (const Case &c : cases) {
        ToolResult r = Tarnex(c.args);
        // The note names args[1], so a row needs at least two arguments.
        EXPECT_EQ(r.status, c.status) << c.args[1] << " " << c.args.back() << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Checked after each row, since a folder left mounted would change the outcome of the
        // next.
        EXPECT_FALSE(Mounted());
    }
}

// mount(8) itself, through the helper it looks for: /sbin/mount.tarnex.
// The test puts a link to the build's helper there for its own run and
// removes it afterwards; it never replaces a helper that is installed.
class SystemMountTest : public MountTest {
protected:
    const std::string installed = "/sbin/mount.tarnex";
    const std::string helper = std::string(TARNEX_HELPERS) + "/mount.tarnex";
    int lockFd = -1;
    // Set only after this test has made the link itself, so that TearDown does not remove one that
    // belongs to somebody else.
    bool linked = false;

    void SetUp() override
    {
        MountTest::SetUp();
        // GTEST_SKIP in the base class returns from that SetUp alone; without this check the code
        // below would go on in a skipped test.
        if (IsSkipped())
            return;
        if (geteuid() != 0)
            GTEST_SKIP() << "only root may put mount(8)'s helper into /sbin, and this test runs as another user";
        if (Sh("command -v mount && command -v umount").status != 0)
            GTEST_SKIP() << "mount(8) is not installed (Debian package mount)";
        // One test at a time of every build on this machine owns the link.
        lockFd = open("/run/lock/tarnex-mount-helper.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(lockFd, 0) << std::strerror(errno);
        // Waits for its turn. The file was opened with O_CLOEXEC, so the programs started by the
        // test do not inherit the lock and cannot keep it after the test.
        ASSERT_EQ(flock(lockFd, LOCK_EX), 0);
        std::error_code error;
        // Asked before exists(), which follows links and so would report a link whose target is
        // gone as nothing there.
        if (std::filesystem::is_symlink(installed, error)) {
            // A link into a build tree of ours that a killed run left behind.
            std::string target = std::filesystem::read_symlink(installed).string();
            if (target.size() < 26 || target.compare(target.size() - 26, 26, "/tools/unix/mount.tarnex") != 0)
                GTEST_SKIP() << installed << " is installed already (a link to " << target << "); it is left alone";
            std::filesystem::remove(installed);
        } else if (std::filesystem::exists(installed, error)) {
            GTEST_SKIP() << installed << " is installed already; it is left alone";
        }
        // Fails if something has appeared at the path meanwhile, as create_symlink does not
        // replace; the error then skips the test.
        std::filesystem::create_symlink(helper, installed, error);
        if (error)
            GTEST_SKIP() << "cannot put mount(8)'s helper into /sbin: " << error.message();
        linked = true;
    }

    void TearDown() override
    {
        // The base class undoes only mounts whose process is in server, and those made by mount(8)
        // are not, so they are undone here.
        if (Mounted())
            Sh("umount -l " + mnt);
        // The link goes before the lock is released below, so that the next test in line does not
        // meet it.
        if (linked)
            std::filesystem::remove(installed);
        // TearDown also runs when SetUp skipped the test, possibly before the lock file was
        // opened, hence the check.
        if (lockFd >= 0)
            close(lockFd);
        MountTest::TearDown();
    }

    // What the image holds as `name` once the mount's process has let it go.
    std::string OnImage(const std::string &image, const std::string &name)
    {
        ToolResult r;
        // umount returns before the mount's process has ended, and that process is no child of the
        // test to be waited for. So the read is repeated, with up to 200 pauses of 25 ms, 5
        // seconds in all.
        for (int i = 0; i < 200; i++) {
            r = Tarnex({"cat", image, name});
            if (r.status == 0)
                break;
            usleep(25000);
        }
        // Judges the last try, so that running out of tries is reported with the command's own
        // message.
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
};

TEST_F(SystemMountTest, MountAndFstabRunTheMountAndUmountEndsIt)
{
    // Blanks and quotes in the image's path reach the mount as they are.
    std::string image = Formatted("c64 'work'.d64");
    std::string quoted = ShellQuoted(Path(image));
    ToolResult r = Sh("mount -t tarnex " + quoted + " " + mnt);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Mounted());
    // sync with a file name calls fsync on that file, so a commit also goes through a mount made
    // by mount(8).
    Run("echo written > " + M("notes") + " && sync " + M("notes"));
    Run("umount " + mnt);
    EXPECT_FALSE(Mounted());
    EXPECT_EQ(OnImage(image, "notes"), "written\n");

    // -o ro: the disk is write-protected.
    r = Sh("mount -t tarnex -o ro " + quoted + " " + mnt);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Sh("cat " + M("notes")).out, "written\n");
    // The shell itself fails to open the file, so the message looked for below is the system's
    // text for EROFS.
    r = Sh("echo more > " + M("other"));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("Read-only file system"), std::string::npos) << r.err;
    Run("umount " + mnt);

    // An fstab line (fstab writes a blank as \040), mounted by its folder.
    std::string escaped;
    // Only the blank is escaped: it would end the field in fstab, while the quotes in the name
    // stand for themselves there.
    for (char c : Path(image))
        escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
    {
        // The block around the stream closes it, so the line is on the disk before mount reads it.
        std::ofstream fstab(dir / "fstab");
        fstab << escaped << " " << mnt << " tarnex noauto,user 0 0\n";
    }
    // -T names another fstab. With just the folder given, mount has to take the image, the type
    // and the options from the line, and "noauto,user" must not make the mount refuse.
    r = Sh("mount -T " + ShellQuoted(Path("fstab")) + " " + mnt);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Mounted());
    Run("echo again > " + Q("fstab file") + " && sync " + Q("fstab file"));
    Run("umount " + mnt);
    EXPECT_EQ(OnImage(image, "fstab file"), "again\n");
    ExpectConsistent(image);

    // An option the mount does not know is refused, and nothing is mounted.
    r = Sh("mount -t tarnex -o bogus " + quoted + " " + mnt);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("unknown option \"bogus\""), std::string::npos) << r.err;
    // A refusal must not leave a half-made mount behind.
    EXPECT_FALSE(Mounted());
}

} // namespace

// Names of PETSCII graphics: escapes in the plain form, their characters
// with --unicode, and a file made under either reads back under it.
TEST_F(MountTest, GraphicsInNamesPlainAndInUnicode)
{
    // The bytes 0xA1 and 0xA2 are graphics and are shown as ~a1 and ~a2 in the plain form; the
    // stored 'X' is an unshifted letter and shows as a small x.
    D64Image disk;
    disk.Format("art");
    disk.AddFile(D64Image::Bytes{0xA1, 0xA2, 'X'}, Pattern(10, 1));
    disk.Save(Path("art.d64"));
    Mount("art.d64");
    EXPECT_EQ(ReadFile(M("~a1~a2x")), Pattern(10, 1));
    EXPECT_EQ(Closed(open(M("\xe2\x96\x8c").c_str(), O_CREAT | O_WRONLY, 0644)), -1); // ▌ shows as ~a1 here
    // Read directly and not through ErrnoOf; that works because Closed does nothing after a failed
    // open.
    EXPECT_EQ(errno, EILSEQ);
    Unmount();

    Mount("art.d64", {"--unicode"});
    // The entry read as ~a1~a2x before: the option changes how names are shown, not what is
    // stored.
    EXPECT_EQ(ReadFile(M("\xe2\x96\x8c\xe2\x96\x84x")), Pattern(10, 1)); // ▌▄x
    WriteFile(M("\xe2\x94\x80\xe2\x94\xbc"), Pattern(20, 2));              // ─┼
    EXPECT_EQ(ReadFile(M("\xe2\x94\x80\xe2\x94\xbc")), Pattern(20, 2));
    Unmount();
    // The name made from the two line characters is stored as the bytes 0xC0 and 0xDB, one for
    // each character and not its UTF-8 form.
    EXPECT_EQ(D64Image::Load(Path("art.d64")).ReadFile(D64Image::Bytes{0xC0, 0xDB}), Pattern(20, 2));
}
