// tarnex: every disk operation on .d64 images from a shell, through the
// real handler.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include <sys/stat.h>

#include "cli.h"
#include "client.h"
#include "constants.h"
#include "dos_errors.h"
#include "handler.h"
#include "host_files.h"
#include "mount.h"
#include "serve.h"
#include "names.h"

#ifndef TARNEX_VERSION
// Only a fallback: a build that defines TARNEX_VERSION itself keeps its own value. Main prints it
// for --version.
#define TARNEX_VERSION "1.0"
#endif

namespace tarnex {

namespace {

// Options a command may take, as bits.
enum : unsigned {
    // Main tests these bits while it reads the options: an option whose bit the command lacks
    // matches no branch and ends as an unknown option. Each name that stands for one group must
    // keep a bit of its own.
    OPT_JSON = 1,
    OPT_FORCE = 2,
    OPT_COLOR = 4,
    OPT_VALIDATE = 8, // --dry-run, --scratch-unclosed
    OPT_AS = 16, // put's --as and --files
    OPT_MANY = 32, // -j, --quiet, --timeout: commands over many images
    OPT_HASH = 64, // --hash
    // Holds the bit of OPT_MANY as well: 128 | 32 is 160. A test for it must therefore compare the
    // whole mask, because a command with OPT_MANY alone also gives a nonzero result when masked
    // with 160.
    OPT_SEVERAL = 128 | OPT_MANY, // a reading command that takes several images
    OPT_TYPE = 256, // put's --type and --interleave
    OPT_BAM = 512, // --bam speeddos|dolphindos
    OPT_TRACKS = 1024, // --tracks 35|40
    OPT_DELETED = 2048, // ls
};

// One row of the command table. The rows are filled by position, so a field that is moved or added
// here must be moved or added in every row.
struct Command {
    const char *name;
    const char *operands; // as the usage line shows them
    // Counts every operand, IMAGE included: cat, with IMAGE and NAME, has 2 as both its least and
    // its most.
    size_t minOperands;
    size_t maxOperands; // SIZE_MAX: any number
    // OPT_ bits joined with |; with 0 the command takes just the options common to all commands.
    unsigned options;
    // Called when the options are read and the number of operands is checked; what it returns
    // becomes the exit status. For several images the pointer is handed to CommandSeveral instead.
    int (*run)(const Invocation &);
    const char *summary;
    // Must end with a newline. PrintHelpAll cuts the text at the newlines and would start over
    // from the beginning, without end, after a last line that had none.
    const char *details;
};

// The options of the commands over many images, in their help.
#define MANY_HELP                                                                                                 \
    "  -j N, --jobs=N  N workers, each with a handler of its own (default: one\n"                                 \
    "                 per processor); the output is the same for every N\n"                                      \
    "  --quiet        no progress line on a terminal\n"                                                          \
    "  --timeout=SECONDS  the time one image may take (default 60) before its\n"                                 \
    "                 worker is ended, the image reported and the run goes on\n"

// Help lists the commands in this order, and Find takes the first row whose name matches, so names
// must be unique. mount and serve have no row because Main sends them to their own functions
// before it looks here. Summaries and details are printed as arguments of printf, not as its
// format, so a percent sign in them needs no doubling. MANY_HELP is a string literal that the
// compiler joins to the text before it.
const Command kCommands[] = {
    {"ls", "IMAGE...", 1, SIZE_MAX, OPT_COLOR | OPT_SEVERAL | OPT_DELETED, CommandLs, "the \"$\" listing of the disk",
     "Prints the disk's directory as the 1541 lists it: the header with the disk's\n"
     "name and ID, a line per file with its blocks, name and type, and the free\n"
     "blocks. The header is in reverse video on a terminal.\n"
     "  --color=WHEN   reverse video: auto (on a terminal), always or never\n"
     "  --deleted      the scratched files instead, a line each: the blocks it\n"
     "                 had, its name, and \"recoverable\" or why not (its chain\n"
     "                 breaks, or a sector now belongs to another file or is\n"
     "                 marked used in the BAM); see undelete\n"},
    {"dir", "IMAGE...", 1, SIZE_MAX, OPT_JSON | OPT_SEVERAL, CommandDir, "one line per entry: name, bytes, blocks, type",
     "Lists the files and DEL entries in directory order with their size in\n"
     "bytes and in blocks and their type (PRG, SEQ, USR, REL, DEL) as the\n"
     "1541's listing prints it: \"*\" before it for a file never closed, \"<\"\n"
     "after it for a locked one (*SEQ<). Names take 16 columns, counted in\n"
     "characters. DEL entries are the listing's lines that are no files, often\n"
     "its art.\n"
     "An entry that cannot be read (an unreadable sector, a broken chain, no\n"
     "name) is named on standard error with the reason, and the exit status is 1.\n"
     "  --json         a JSON array of {\"name\", \"bytes\", \"blocks\", \"type\",\n"
     "                 \"locked\", \"closed\"}; of several images, a line per image:\n"
     "                 {\"image\", \"files\": that array}\n"},
    {"info", "IMAGE...", 1, SIZE_MAX, OPT_JSON | OPT_SEVERAL, CommandInfo, "volume name, state, blocks used and free",
     "Shows the volume's name, its state (read-write, read-only or\n"
     "write-protected), the blocks used and free, the number of files, the\n"
     "number of damaged entries (see dir) and the disk transfers that failed so\n"
     "far.\n"
     "  --json         the same as a JSON object (of several images, a line\n"
     "                 per image, with \"image\")\n"},
    {"cat", "IMAGE NAME", 2, 2, 0, CommandCat, "a file to standard output",
     "Writes the file NAME to standard output. A damaged file is refused; with\n"
     "--ignore-errors what can be read of it is written, up to the unreadable\n"
     "sector or the point where its chain breaks, and the exit status is 1.\n"},
    {"get", "IMAGE NAME [DEST]", 2, 3, OPT_FORCE, CommandGet, "a file into a host file",
     "Copies the file NAME into DEST: a file, a folder to put it in, or - for\n"
     "standard output. Without DEST it goes into the current folder under its\n"
     "own name (\".\", \"..\" and an empty name become \"_.\", \"_..\" and \"_\").\n"
     "A damaged file is refused, or salvaged with --ignore-errors as cat does.\n"
     "  --force        replace an existing host file\n"},
    {"put", "IMAGE SRC [NAME|SRC...]", 2, SIZE_MAX, OPT_AS | OPT_TYPE, CommandPut, "host files onto the disk",
     "Copies host files onto the disk, each under its own name (the part after\n"
     "the last slash); a file of that name on the disk is replaced. All of them\n"
     "go in one change of the image: if one cannot be stored, none is.\n"
     "How the forms are told apart:\n"
     "  IMAGE SRC        one file, under SRC's own name\n"
     "  IMAGE SRC NAME   exactly two operands after IMAGE: SRC stored as NAME;\n"
     "                   refused when NAME is a host file too, since two files\n"
     "                   may have been meant (say --files or --as)\n"
     "  IMAGE A B C...   three or more: every operand is a host file\n"
     "\n"
     "SRC - is standard input, which needs a NAME. A name has at most 16\n"
     "characters: letters, digits, blanks, punctuation, PETSCII graphics and\n"
     "escapes such as ~a1 (see Names in man tarnex).\n"
     "  --as NAME      store the one SRC as NAME\n"
     "  --files        every operand after IMAGE is a host file\n"
     "  --type TYPE    the file type of every file put: prg (the default), seq,\n"
     "                 usr or del. With del an empty SRC (/dev/null) adds a DEL\n"
     "                 entry without data, as directory art is drawn line by\n"
     "                 line, and a file with data becomes a DEL file of it.\n"
     "                 REL files cannot be written.\n"
     "  --interleave N  the step between the sectors of each file, 1 to 20, as\n"
     "                 cc1541's -S; without it the handler's own (6)\n"},
    {"rm", "IMAGE NAME...", 2, SIZE_MAX, 0, CommandRm, "delete files",
     "Deletes the files (a DEL entry too, by its name); if one cannot be\n"
     "deleted, none is.\n"},
    {"lock", "IMAGE NAME...", 2, SIZE_MAX, 0, CommandLock, "lock files",
     "Locks the files, as the 1541 does (\"<\" in the listing, bit 0x40 of the\n"
     "type byte): a locked file is read and renamed, but neither written nor\n"
     "deleted. If one name finds no file, none is locked.\n"},
    {"unlock", "IMAGE NAME...", 2, SIZE_MAX, 0, CommandUnlock, "unlock files",
     "Unlocks the files; if one name finds no file, none is unlocked.\n"},
    {"retype", "IMAGE NAME TYPE", 3, 3, 0, CommandRetype, "change a file's type",
     "Gives the file NAME the type TYPE: prg, seq, usr or del. The lock and the\n"
     "closed mark stay. An empty file made del becomes a DEL entry without\n"
     "data; a DEL entry becomes a file of its data, or an empty one. REL files\n"
     "keep their type and no file becomes one.\n"},
    {"mv", "IMAGE OLD NEW", 3, 3, 0, CommandMv, "rename a file",
     "Renames the file OLD to NEW; a name another file has is refused.\n"},
    {"relabel", "IMAGE NAME[,ID]", 2, 2, 0, CommandRelabel, "rename the disk",
     "Gives the disk the name NAME (at most 16 characters). As with format,\n"
     "\"NAME,ID\" also sets the two-character disk ID (the part after the last\n"
     "comma).\n"},
    {"format", "IMAGE NAME[,ID]", 2, 2, OPT_FORCE | OPT_BAM | OPT_TRACKS, CommandFormat, "a new empty image",
     "Creates IMAGE as a freshly formatted, empty disk named NAME. As with\n"
     "c1541, \"NAME,ID\" also sets the two-character disk ID (the part after\n"
     "the last comma); without one the disk gets the handler's ID, YY.\n"
     "  --force        replace an existing file\n"
     "  --tracks=N     35 (the default) or 40 tracks: 174848 or 196608 bytes\n"
     "  --bam=KIND     where a 40-track disk's BAM keeps tracks 36-40:\n"
     "                 speeddos (the default) or dolphindos\n"},
    {"extract", "IMAGE DIR", 2, 2, OPT_FORCE, CommandExtract, "every file into a host folder",
     "Copies every file into the folder DIR, made if it is missing. Names that\n"
     "are no safe host file name are replaced as get does, a name that came\n"
     "before gets a numbered suffix (name.1, name.2, ...), and nothing is\n"
     "written outside DIR: symbolic links in it are replaced, never followed.\n"
     "Every entry that cannot be read is named with the reason and the exit\n"
     "status is 1; everything else is extracted. An entry without a name is\n"
     "saved as \"_\"; with --ignore-errors what can be read of a damaged file is\n"
     "saved too.\n"
     "  --force        replace existing host files\n"},
    {"bam", "IMAGE", 1, 1, OPT_JSON, CommandBam, "a map of the disk's sectors, used and free",
     "Shows the block availability map: a row per track with its free count\n"
     "('!' when the count disagrees with the bitmap) and a mark per sector.\n"
     "Tracks 36-40 of a 40-track disk are in the BAM as SpeedDOS or DolphinDOS\n"
     "keeps them, or in none ('-': read, but never allocated nor counted free).\n"
     "  --json         the disk as stored, as a JSON object: \"disk_id\" and\n"
     "                 \"tracks\", an array per track of an object per sector:\n"
     "                 \"used\" (as the BAM marks it), \"owner\" (the file's name,\n"
     "                 or null), \"slot\" and \"index\" (its directory slot and the\n"
     "                 sector's place in its chain, from 0), \"system\" (the BAM\n"
     "                 and the directory), \"error\" (the error table's code\n"
     "                 of a sector that cannot be read) and \"in_bam\": false\n"
     "                 on a track the BAM keeps no entry for\n"},
    {"check", "IMAGE...", 1, SIZE_MAX, OPT_SEVERAL, CommandCheck, "read-only consistency check",
     "Checks the disk as stored: the directory's and every file's chain lies\n"
     "on the disk and has no loop, no sector is in two chains, every chain's\n"
     "sectors are marked used, the free counts match the bitmaps, and no sector\n"
     "is marked used without being in a chain, and every file has a name.\n"
     "Prints one line per problem and exits with 1 if there is any; the last\n"
     "line names the validate command when validate can repair the disk.\n"},
    {"undelete", "IMAGE NAME [TYPE]", 2, 3, 0, CommandUndelete, "bring back a scratched file",
     "Brings back the scratched file NAME (as ls --deleted lists it) as a\n"
     "closed file of TYPE: prg (the default), seq, usr or del. Its entry gets\n"
     "the type and the block count of its chain, and its sectors are marked\n"
     "used again. Refused, with nothing changed, when a file of that name\n"
     "exists, when its chain breaks (a link off the disk, a circle, a sector\n"
     "that cannot be read), or when one of its sectors now belongs to another\n"
     "file or is marked used; of several scratched entries of the name, the\n"
     "first that can come back does.\n"},
    {"validate", "IMAGE", 1, 1, OPT_VALIDATE | OPT_BAM, CommandValidate, "repair the BAM from the files' chains",
     "Does what the 1541's own validate does: builds the BAM anew from the\n"
     "chains of the directory and the files, so that sectors of a file marked\n"
     "free are marked used and sectors in no chain are freed, and corrects the\n"
     "free counts and the files' block counts. A file that was never closed\n"
     "keeps its data and is closed with the length of its chain; a chain that\n"
     "breaks (a link off the disk, a circle) ends at the last sector that can\n"
     "be followed. Prints each change; sectors that two files share, and what\n"
     "else it cannot mend, are reported and left as they are (exit status 1).\n"
     "A disk whose BAM or directory cannot be read, or whose files run into a\n"
     "sector that cannot be read, is refused and left unchanged.\n"
     "  --dry-run      only report what would change\n"
     "  --scratch-unclosed  delete files that were never closed, as the drive\n"
     "                 does, instead of closing them\n"
     "  --bam=KIND     on a 40-track disk, write the BAM of tracks 36-40 as\n"
     "                 speeddos or dolphindos keeps it (and clear the other's)\n"},
    {"find", "PATTERN PATH...", 2, SIZE_MAX, OPT_JSON | OPT_MANY | OPT_HASH, CommandFind,
     "files by name on every disk image under the paths",
     "Looks through the disk images under each PATH (folders are walked, links\n"
     "to files followed, links to folders not) for files whose names match the\n"
     "glob PATTERN: * any characters, ? one, [abc] or [a-z] one of a set\n"
     "([!abc] one of the others), without regard to case as the disk's names\n"
     "are compared. Prints IMAGE: NAME  TYPE  BLOCKS for each. An image is a\n"
     "file whose name ends in .d64 (in any case), a .d64.gz, or such a file in a\n"
     "zip, tar or tar.gz archive, named archive//member. What cannot be read is\n"
     "named on standard error and the exit status is 1; the run goes on.\n"
     "  --json         a JSON object per file: \"image\" and the fields of dir\n"
     "  --hash         each file's SHA-256 too (\"sha256\")\n"
     MANY_HELP},
    {"catalog", "PATH...", 1, SIZE_MAX, OPT_JSON | OPT_MANY | OPT_HASH, CommandCatalog,
     "every disk image under the paths: a line each",
     "Prints a line per disk image under the paths (found as find finds them):\n"
     "the disk's name and ID, its tracks, the blocks free, what check says of\n"
     "it (consistent, or the first problem), and its files with type and\n"
     "blocks. An image that cannot be read says why in its line (error: ...)\n"
     "and the run goes on; the exit status is then 1.\n"
     "  --json         a JSON object per image: \"image\", the fields of info\n"
     "                 --json with \"files\" the objects of dir --json,\n"
     "                 \"disk_id\", \"tracks\" and \"check\"; \"image\" and\n"
     "                 \"error\" for an image that could not be read\n"
     "  --hash         each file's SHA-256 too (\"sha256\")\n"
     MANY_HELP},
    {"dupes", "PATH...", 1, SIZE_MAX, OPT_JSON | OPT_MANY, CommandDupes,
     "files with the same bytes on different disks",
     "Finds the files found with the same bytes (by SHA-256) on more than one\n"
     "of the disk images under the paths, and prints a paragraph per group: the\n"
     "hash, then IMAGE: NAME for every copy. Empty files are all alike and are\n"
     "left out.\n"
     "  --json         a JSON object per group: \"sha256\", \"bytes\" and\n"
     "                 \"files\", each with \"image\" and \"name\"\n"
     MANY_HELP},
};

// These options have no OPT_ bit: Main takes them for every command of the table. Both PrintHelp
// and PrintCommandHelp print the text, so a change to a common option is made here once.
const char kCommonOptions[] =
    "  --read-only    mount the disk write-protected (so is a read-only file)\n"
    "  --ignore-errors  answer Ignore All when a sector cannot be read\n"
    "                   (without a terminal the answer is otherwise Abort All);\n"
    "                   cat, get and extract deliver what can be read of a\n"
    "                   damaged file\n"
    "  --wait=SECONDS  how long to wait while another command has the image,\n"
    "                  or a mount that is ending after its unmount (default\n"
    "                  10; a mounted image is refused at once)\n"
    "  --unicode      show names in Unicode: PETSCII graphics as the characters\n"
    "                 of the C64 mapping tables (see Names in man tarnex)\n"
    "  --charset=SET  lower (the default) or upper: the C64 character set that\n"
    "                 names are shown in with --unicode and are read in\n"
    "  --             ends the options\n";

const Command *Find(const std::string &name)
{
    // The comparison is exact: "LS" or a shortened name finds nothing. The pointer leads into the
    // constant table and so stays valid for the whole run.
    for (const Command &c : kCommands)
        if (name == c.name)
            return &c;
    return nullptr;
}

void PrintHelp()
{
    // This text is itself the format string, unlike the command texts below, so a percent sign
    // added to it would have to be doubled.
    std::printf("Usage: tarnex COMMAND IMAGE ...\n\n"
                "Works on .d64 disk images of 35 tracks (174848 bytes, or 175531 with an\n"
                "error table) and of 40 (196608, or 197376)\n"
                "through the tarnex handler. A command that changes the disk writes the\n"
                "image back only when it has succeeded, replacing the file atomically.\n\n"
                "Commands:\n");
    for (const Command &c : kCommands) {
        // Name and operands are joined first so that they are padded as one column. "put IMAGE SRC
        // [NAME|SRC...]" has 27 characters and just fits the 28; a longer usage would push its
        // summary to the right, not be cut.
        std::string usage = std::string(c.name) + " " + c.operands;
        std::printf("  %-28s %s\n", usage.c_str(), c.summary);
    }
    // mount and serve are not in the table, so their lines are written out here, with the same
    // widths as the loop's to keep the columns in line.
    std::printf("  %-28s %s\n", "mount IMAGE MOUNTPOINT", "the disk as a live folder, through FUSE");
    std::printf("  %-28s %s\n", "serve PATH...", "the disks in a web page and a JSON API");
    std::printf("\nOptions of every command:\n%s"
                "\nOptions may stand before or after the command.\n"
                "`tarnex COMMAND --help` describes a command, `tarnex --help-all` every\n"
                "command and the rules for names (the manual page, man tarnex, says the\n"
                "same); `tarnex --version` prints the version. Exit status: 0 done,\n"
                "1 failed, 2 wrong usage.\n",
                kCommonOptions);
}

void PrintCommandHelp(const Command &c)
{
    // The details end with a newline of their own, so the one after them makes the blank line
    // before "Options:".
    std::printf("Usage: tarnex %s %s\n\n%s\nOptions:\n%s", c.name, c.operands, c.details, kCommonOptions);
}

// What --help-all adds to --help: everything the manual page says, which is
// made from this text.
const char kReference[] =
    "\nNames:\n"
    "  Host names are UTF-8. A disk name has at most 16 characters; a longer\n"
    "  one is refused, never cut. The disk keeps names in its own character\n"
    "  set, PETSCII, where every byte but 0xA0 (which ends a name) may stand in\n"
    "  a name. Names are shown in one of two forms:\n"
    "\n"
    "  plain (the default) the characters names have always been shown with:\n"
    "                 a-z 0-9 blank and ASCII punctuation as they are, the\n"
    "                 PETSCII capitals 0xC1-0xDA as A-Z (so are 0x61-0x7A,\n"
    "                 which older handlers wrote), 0x2A as \xc2\xb7, 0x2F as \\, 0x3A\n"
    "                 as |, 0x5C as \xc2\xa3, 0x5F as {, 0x7B as _; every other byte\n"
    "                 as its escape\n"
    "  --unicode      the characters of the C64's own character set (the\n"
    "                 lower-case one, or --charset=upper) as the published\n"
    "                 mapping tables give them in Unicode, the graphics among\n"
    "                 them (Symbols for Legacy Computing): the codes the\n"
    "                 keyboard types, 0x20-0x5F and 0xA1-0xDF; the codes that\n"
    "                 show the same as those (0x60-0x7F, 0xE0-0xFF) and the\n"
    "                 control codes as escapes; the asterisk, slash and colon,\n"
    "                 which mean something in host paths and patterns, as\n"
    "                 \xc2\xb7 \\ | here too\n"
    "\n"
    "  The escape of a byte is a tilde and its code in two hex digits: ~a1 is\n"
    "  0xA1. A name given to a command may mix escapes, the characters of the\n"
    "  character set (--charset, lower by default) and the plain characters;\n"
    "  so a name copied from ls or dir, in either form, finds its file and may\n"
    "  be given to a new one (* is the asterisk as well). A tilde without two\n"
    "  hex digits, or ~a0, is refused, and so are / and : (DOS would read a\n"
    "  path or a volume) and a character no byte stands for (` } \xc3\xa9 ...). New\n"
    "  capitals are stored as 0xC1-0xDA, as the 1541's keyboard, VICE, cc1541\n"
    "  and cbmconvert write them.\n"
    "\n"
    "  Names are compared without regard to the case of letters (either form\n"
    "  of a capital counting as that capital) once no file has exactly the\n"
    "  name given. \"$\", \"$d64\", \"$opt\" and \"Disk.info\" are the volume's own\n"
    "  files and are refused as file names. dir --json and info --json give\n"
    "  each name's bytes in hex as \"petscii\".\n"
    "\nThe image lock:\n"
    "  Every program of tarnex locks the image file: a command that only reads\n"
    "  shares the lock, one that changes the disk holds it alone from reading\n"
    "  the image to writing it back, and a mount holds it alone while it runs.\n"
    "  Commands on one image at the same time thus run one after another and\n"
    "  all their changes land. A command that finds the image locked by another\n"
    "  waits (--wait=SECONDS, 10 by default), then fails; one that finds it\n"
    "  mounted fails at once and says by which process, but waits in the same\n"
    "  way for a mount whose folder has been unmounted and which is only\n"
    "  writing the disk back. Programs that take no lock (cp of the image) are\n"
    "  not held back. A temporary file that a killed program left beside the\n"
    "  image is removed by the next one that takes the lock to change it.\n"
    "\nDurability:\n"
    "  A command that changes the disk works on a copy in memory and writes the\n"
    "  image back only when it has succeeded, the directory has been written\n"
    "  and no disk transfer failed: to a temporary file beside it, synced, then\n"
    "  renamed over it. A failed command leaves the image byte for byte as it\n"
    "  was. An image with an error table (175531 or 197376 bytes) keeps it.\n"
    "  Read errors are asked about on the terminal (Retry, Ignore, Ignore All,\n"
    "  Abort All); without one the answer is Abort All, or Ignore All with\n"
    "  --ignore-errors.\n"
    "\nExit status:\n"
    "  0 done, 1 the operation failed (check: the disk has problems), 2 wrong\n"
    "  usage.\n"
    "\nEnvironment:\n"
    "  NO_COLOR       when set and not empty, ls prints no reverse video unless\n"
    "                 --color asks for it\n"
    "  TERM           \"dumb\" likewise means no reverse video\n"
    "\nExamples:\n"
    "  tarnex format work.d64 \"my disk,01\"\n"
    "                 a new disk named \"my disk\" with the ID 01\n"
    "  tarnex put work.d64 *.prg\n"
    "                 every .prg file, in one change of the image\n"
    "  tarnex put work.d64 notes.txt notes\n"
    "                 one file under a name of its own\n"
    "  tarnex ls --color=never work.d64\n"
    "                 the \"$\" listing\n"
    "  tarnex get work.d64 notes - | less\n"
    "                 a file to standard output\n"
    "  tarnex extract work.d64 backup\n"
    "                 every file into the folder backup\n"
    "  mount -t tarnex work.d64 /mnt/c64\n"
    "                 the disk as a folder, through mount.tarnex; umount /mnt/c64\n"
    "                 ends it\n";

// The whole reference: --help, every command's help, the mount's, and the
// rules above. The manual page is made from it by help2man.
void PrintHelpAll()
{
    // The short help comes first, then the details of each command in table order, then the texts
    // for mount and serve, and the reference last.
    PrintHelp();
    for (const Command &c : kCommands) {
        std::printf("\n%s %s:\n", c.name, c.operands);
        std::string details = c.details;
        // Goes through the details a line at a time to indent each by two blanks. For "ab\ncd\n"
        // `at` is 0, then 3, then 6, which is the size and ends the loop.
        for (size_t at = 0; at < details.size();) {
            size_t end = details.find('\n', at);
            std::printf("  %s\n", details.substr(at, end - at).c_str());
            // Steps over the newline. This relies on `end` being a real position: npos + 1 would
            // be 0 and the loop would begin again at the first line.
            at = end + 1;
        }
    }
    std::printf("\nmount IMAGE MOUNTPOINT:\n%s\nserve PATH...:\n%s%s", MountHelp(), ServeHelp(), kReference);
}

// The failure reported last, one for the whole process and without a lock. Usage, Fail and FailAs
// set it and nothing here clears it, so it tells something only after a status other than kExitOk.
// A code of 0 stands for a failure that has just its text.
Failure lastFailure;

// `command` is empty while no command is known. With "cat" the lines begin "tarnex: cat: " and
// "Try 'tarnex cat --help'"; with an empty name they begin "tarnex: " and "Try 'tarnex --help'".
// The status is returned so that a caller can refuse the command line in one return statement.
int Usage(const std::string &command, const std::string &message)
{
    lastFailure = {0, message};
    // The temporary string made from the command and a blank lives until the end of this full
    // statement, so its c_str() is valid while fprintf runs. Taken out into a pointer variable
    // before the call, it would dangle.
    std::fprintf(stderr, "tarnex: %s%s%s\nTry 'tarnex %s--help'.\n", command.c_str(), command.empty() ? "" : ": ",
                 message.c_str(), command.empty() ? "" : (command + " ").c_str());
    return kExitUsage;
}

} // namespace

// Quotation marks inside the text are not escaped: a"b becomes "a"b". The result is meant for
// messages to people, not for a shell or for JSON.
std::string Quoted(std::string_view text)
{
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    quoted += text;
    quoted += '"';
    return quoted;
}

// Words the refusal but does not judge the type: Main calls it once TypeToSet has given nothing
// for the text. REL, in any case, gets a reason of its own because it is a real file type that
// cannot be written, while other words are no type at all.
std::string TypeRefusal(const std::string &type)
{
    // The length test comes first and guards the three indexes. The casts are needed because
    // toupper is undefined for a negative char, which a byte of a UTF-8 character may be.
    if (type.size() == 3 && std::toupper(static_cast<unsigned char>(type[0])) == 'R' &&
        std::toupper(static_cast<unsigned char>(type[1])) == 'E' &&
        std::toupper(static_cast<unsigned char>(type[2])) == 'L')
        return "REL files cannot be written: a relative file needs side sectors, which tarnex does not make";
    return Quoted(type) + " is no file type: say prg, seq, usr or del";
}

const Failure &LastFailure()
{
    // A reference to the one shared record, so the next failure changes what the caller sees; copy
    // it to keep it.
    return lastFailure;
}

int Fail(const Invocation &in, const std::string &message)
{
    // Replaces the whole record, code included. A caller that has a DOS code goes through FailAs,
    // which puts the code back in.
    lastFailure = {0, message};
    // Standard output may be buffered while standard error is not. Without the flush, a message
    // could appear ahead of output printed before it when both go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "tarnex: %s: %s\n", in.command.c_str(), message.c_str());
    return kExitFailed;
}

int Output(const Invocation &in, const std::string &text)
{
    // Copied by length, not as a C string, so a zero byte in the text does not cut it short.
    return Output(in, std::vector<UBYTE>(text.begin(), text.end()));
}

int Output(const Invocation &in, const std::vector<UBYTE> &bytes)
{
    std::string error;
    // A failed write is a failed command: the reason goes through Fail to standard error and the
    // status is kExitFailed.
    return WriteStandardOutput(bytes.data(), bytes.size(), &error) ? kExitOk : Fail(in, error);
}

// With `what` as notes the message is "notes" in quotation marks, a colon and the text for the
// code; with an empty `what` it is that text alone.
int FailCode(const Invocation &in, const std::string &what, LONG code)
{
    std::string message = (what.empty() ? "" : Quoted(what) + ": ") + ErrorMessage(code);
    // For this code alone, UnstorableCharacter is asked which character of the name is to blame.
    // An empty answer leaves the message as it is.
    if (code == CLIENT_NAME_NOT_STORABLE)
        if (std::string c = UnstorableCharacter(what); !c.empty())
            message += ": " + c;
    return FailAs(in, code, message);
}

int FailAs(const Invocation &in, LONG code, const std::string &message)
{
    Fail(in, message);
    // Has to follow Fail, which sets the code to 0. The other way round, tarnex serve would be
    // told the text without its code.
    lastFailure.code = code;
    return kExitFailed;
}

// put's operands as (host file, disk name) pairs, by the rules its help
// gives; 0, or the exit status of a usage error.
int SortPutOperands(Invocation *in)
{
    // Operand 0 is the image and the rest are sorted. Stepping past it needs at least one operand,
    // which Main has checked by then, since put asks for two.
    std::vector<std::string> rest(in->operands.begin() + 1, in->operands.end());
    auto own = [](const std::string &source) {
        // Keeps what follows the last slash: "games/x.prg" is stored as "x.prg", and a path
        // without a slash keeps its whole text.
        size_t slash = source.find_last_of('/');
        return slash == std::string::npos ? source : source.substr(slash + 1);
    };
    // Refused first, since the branches below would otherwise let --as win and drop --files
    // without a word.
    if (in->hasAs && in->files)
        return Usage(in->command, "--as names one file, --files many: not both");
    if (in->hasAs) {
        if (rest.size() != 1)
            return Usage(in->command, "--as NAME takes exactly one SRC");
        // SRC may be "-" here, as the disk name comes from --as and not from the source.
        in->puts.emplace_back(rest[0], in->as);
    } else if (rest.size() == 2 && !in->files) {
        // Exactly two operands can mean SRC and NAME or two host files. If the second exists on
        // the host the meaning is open, so the user is asked to choose. lstat does not follow
        // links, so even a symbolic link that leads nowhere counts as existing.
        struct stat st;
        if (lstat(rest[1].c_str(), &st) == 0)
            return Usage(in->command, Quoted(rest[1]) + " is a host file as well as the NAME to store " +
                                          Quoted(rest[0]) + " as; say --files to put both, or --as NAME");
        // No host file has this name, so it is the disk name; SRC may be "-" here too.
        in->puts.emplace_back(rest[0], rest[1]);
    } else {
        // Reached with one SRC, with three or more, or with --files: each source is stored under
        // its own name.
        for (const std::string &source : rest) {
            // Standard input has no name to take over; without this test it would be stored under
            // the name "-".
            if (source == "-")
                return Usage(in->command, "a NAME is needed when SRC is standard input (put IMAGE - NAME)");
            in->puts.emplace_back(source, own(source));
        }
    }
    // Maps each disk name's key to the place in `puts` where it first came. Using the key rather
    // than the text makes names count as equal when DiskNameKey gives them the same key, even if
    // they are spelled differently.
    std::unordered_map<std::string, size_t> firstOfName; // by DiskNameKey
    for (size_t i = 0; i < in->puts.size(); i++) {
        // emplace leaves an entry that is already there alone and returns it, so `first` leads to
        // the earlier file. For a/x, b/y and c/x the third call finds index 0, and the message
        // names a/x and c/x.
        auto [first, fresh] = firstOfName.emplace(DiskNameKey(in->puts[i].second), i);
        if (!fresh)
            return Usage(in->command, Quoted(in->puts[first->second].first) + " and " + Quoted(in->puts[i].first) +
                                          " would both be stored as " + Quoted(in->puts[i].second));
    }
    return 0;
}

// Whether `arg` is an option that takes the next argument as its value.
bool TakesValue(const std::string &arg)
{
    // Used while Main looks for the command word: in "tarnex --wait 5 ls a.d64" the 5 must not be
    // taken for the command. Forms such as --wait=5 or -j4 hold their value and do not match. An
    // option that takes its value from the next word in Main's second loop has to be listed here
    // too. --color is left out because it takes a value only after "=".
    return arg == "--as" || arg == "--wait" || arg == "-j" || arg == "--jobs" || arg == "--timeout" ||
           arg == "--type" || arg == "--interleave" || arg == "--tracks" || arg == "--bam" || arg == "--charset";
}

// Works in two passes. The first finds the command word and keeps what stands before and after it;
// the second, once the command is known, reads all those words by the options that command allows.
// Then come the checks of operands and of options that depend on each other, and last the command
// runs. Usage errors return on the way, before the command has been started.
int Main(int argc, char **argv)
{
    // A command that tarnex serve runs for a request: the server answers
    // with its failure, which it is given apart from the output.
    if (argc > 1 && std::strcmp(argv[1], kServeWorker) == 0) {
        // Shifting by one puts the marker where the program's name stood. The first pass starts at
        // index 1 and so sees the server's command line just as if it had been typed.
        int status = Main(argc - 1, argv + 1);
        // Read after the inner call has returned, so that the record is the one this command left.
        if (status != kExitOk)
            ReportToServer(LastFailure().code, LastFailure().message);
        return status;
    }
    // Options may stand before the command as well as after it: the first
    // word that is no option is the command.
    std::vector<std::string> before, after;
    std::string name;
    bool options = true;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // A single "-" is no option: it stands for standard input or output among the operands.
        // The length test lets it through.
        bool option = options && arg.size() > 1 && arg[0] == '-';
        if (name.empty() && !option && options && arg == "--") {
            options = false;
            before.push_back(arg);
        } else if (name.empty() && option) {
            before.push_back(arg);
            // The value goes along with its option, so the second pass finds the two side by side:
            // for "tarnex --wait 5 ls a.d64" `before` holds --wait and 5, and `after` holds a.d64.
            // When no word follows, the option is kept alone and the second pass deals with it.
            if (TakesValue(arg) && i + 1 < argc)
                before.push_back(argv[++i]);
        } else if (name.empty()) {
            name = arg;
        } else {
            // Kept as it stands, options and operands mixed; only the second pass tells them
            // apart.
            after.push_back(arg);
        }
    }
    // Only without a command do --help and --version speak of the whole program. "tarnex --help
    // ls" has a command, so its --help is read further down and prints the help of ls.
    if (name.empty()) {
        // The first word that asks for something is answered; other options on the way are passed
        // over without being checked.
        for (const std::string &arg : before) {
            if (arg == "--") {
                break;
            } else if (arg == "--help" || arg == "-h") {
                PrintHelp();
                return kExitOk;
            } else if (arg == "--help-all") {
                PrintHelpAll();
                return kExitOk;
            } else if (arg == "--version") {
                // The handler's version tag reads "$VER: tarnex.handler 1.0 (date)".
                std::printf("tarnex %s (%s)\n", TARNEX_VERSION, VersionTag + std::strlen("$VER: "));
                return kExitOk;
            }
        }
        return Usage("", "no command given");
    }
    // The mount reads its own command line: it takes FUSE's -f and -o forms.
    if (name == "mount" || name == "serve") {
        // Builds a command line as main would get it, with the command's name in the place of the
        // program's. Words given before the command come ahead of those after it.
        std::vector<std::string> words{name};
        words.insert(words.end(), before.begin(), before.end());
        words.insert(words.end(), after.begin(), after.end());
        // Points into the strings of `words`, which must not be added to or changed from here on,
        // or the pointers would dangle. `words` lives until the call below has returned.
        std::vector<char *> pointers;
        for (std::string &w : words)
            pointers.push_back(w.data());
        // An argument vector ends with a null pointer that the count leaves out, which is why the
        // size passed is that of `words`.
        pointers.push_back(nullptr);
        return (name == "mount" ? RunMount : RunServe)(static_cast<int>(words.size()), pointers.data());
    }
    // Looked up before the options are read, since the row's bits decide which of them are
    // allowed.
    const Command *command = Find(name);
    if (command == nullptr)
        return Usage("", "unknown command " + Quoted(name));
    // A command waits on nothing but the handler's answers (a worker of
    // a command over many images too: it is forked from this thread).
    RunHandlerOnThisThread();

    Invocation in;
    in.command = command->name;
    // Words from both sides of the command are joined in order, so an option is checked by the
    // same rules wherever it stood.
    std::vector<std::string> words = before;
    words.insert(words.end(), after.begin(), after.end());
    options = true;
    // Only collected in the loop and set once after it, so --unicode and --charset also count for
    // names that stand before them on the command line.
    NameForm form;
    for (size_t i = 0; i < words.size(); i++) {
        const std::string &arg = words[i];
        // Operands are the words after "--", a single "-", an empty word and whatever does not
        // begin with a dash. So "tarnex rm a.d64 -- -x" deletes the file -x.
        if (!options || arg == "-" || arg.empty() || arg[0] != '-') {
            in.operands.push_back(arg);
            continue;
        }
        std::string key = arg, value;
        bool hasValue = false;
        // Only long options are split, and at the first "=": --as=a=b has the value "a=b". A short
        // one stays whole, so -j=4 reaches the test for numbers as "=4" and is refused.
        if (size_t eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
            key = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            // Kept apart from the value because the value may be empty: --as= gives an empty name,
            // while --as takes the next word.
            hasValue = true;
        }
        if (key == "--") {
            options = false;
        } else if (key == "--help" || key == "-h") {
            // Acts as soon as it is reached, so --help works without operands; a wrong option that
            // stands before it has already been refused.
            PrintCommandHelp(*command);
            return kExitOk;
        } else if (key == "--read-only" && !hasValue) {
            // Comes only without a value: --read-only=yes matches no branch and ends as an unknown
            // option, as it does for the other plain switches.
            in.readOnly = true;
        } else if (key == "--ignore-errors" && !hasValue) {
            in.ignoreErrors = true;
        } else if (key == "--wait") {
            // Without "=" the next word is the value, even if it begins with a dash. At the end of
            // the line the value stays empty and is left to the test that follows. The options
            // below that use the same two lines work alike.
            if (!hasValue && i + 1 < words.size())
                value = words[++i];
            if (!ParseWaitSeconds(value, &in.waitSeconds))
                return Usage(in.command, "--wait takes a number of seconds, not " + Quoted(value));
        } else if ((key == "-j" || key == "--jobs" || (key.size() > 2 && key.compare(0, 2, "-j") == 0)) &&
                   (command->options & OPT_MANY)) {
            // Tells -j8, whose value is "8", from --jobs, which is longer than two characters as
            // well but has a dash as its second one.
            if (key.size() > 2 && key[1] == 'j')
                value = key.substr(2);
            else if (!hasValue && i + 1 < words.size())
                value = words[++i];
            // `end` must reach the end of the text, so "8x" is refused. "-1" is refused too:
            // strtoul turns it into a huge number, which is above 1024.
            char *end = nullptr;
            unsigned long n = std::strtoul(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || n == 0 || n > 1024)
                return Usage(in.command, "-j takes a number of workers from 1 to 1024, not " + Quoted(value));
            in.jobs = static_cast<unsigned>(n);
        } else if ((key == "--quiet" || key == "-q") && !hasValue && (command->options & OPT_MANY)) {
            in.quiet = true;
        } else if (key == "--timeout" && (command->options & OPT_MANY)) {
            if (!hasValue && i + 1 < words.size())
                value = words[++i];
            // Uses the parser of --wait but also refuses zero, since with no time at all every
            // image would run out of it.
            if (!ParseWaitSeconds(value, &in.timeoutSeconds) || in.timeoutSeconds <= 0)
                return Usage(in.command, "--timeout takes a number of seconds, not " + Quoted(value));
        } else if (key == "--hash" && !hasValue && (command->options & OPT_HASH)) {
            in.hash = true;
        } else if (key == "--unicode" && !hasValue) {
            form.unicode = true;
        } else if (key == "--charset") {
            if (!hasValue && i + 1 < words.size())
                value = words[++i];
            // Only the exact lower-case words are taken, so an empty value or "Upper" is refused.
            // The same holds for --tracks and --bam.
            if (value != "upper" && value != "lower")
                return Usage(in.command, "--charset takes upper or lower, not " + Quoted(value));
            form.charset = value == "upper" ? Charset::Upper : Charset::Lower;
        } else if (key == "--json" && !hasValue && (command->options & OPT_JSON)) {
            in.json = true;
        } else if ((key == "--force" || key == "-f") && !hasValue && (command->options & OPT_FORCE)) {
            in.force = true;
        } else if (key == "--dry-run" && !hasValue && (command->options & OPT_VALIDATE)) {
            in.dryRun = true;
        } else if (key == "--scratch-unclosed" && !hasValue && (command->options & OPT_VALIDATE)) {
            in.scratchUnclosed = true;
        } else if (key == "--files" && !hasValue && (command->options & OPT_AS)) {
            in.files = true;
        } else if (key == "--as" && (command->options & OPT_AS)) {
            // Here the end of the line is an error of its own: an empty NAME is a value that can
            // be given, so it cannot also mean that none was.
            if (!hasValue) {
                if (i + 1 == words.size())
                    return Usage(in.command, "--as needs a NAME");
                value = words[++i];
            }
            in.as = value;
            // Tells SortPutOperands that --as was there, which an empty `as` alone would not show.
            in.hasAs = true;
        } else if ((key == "--type" || key == "--interleave") && (command->options & OPT_TYPE)) {
            if (!hasValue) {
                if (i + 1 == words.size())
                    return Usage(in.command, key + " needs a value");
                value = words[++i];
            }
            if (key == "--type") {
                // TypeToSet answers with an empty string for a type that cannot be set. Asking
                // here lets a wrong type fail before the command runs.
                in.type = TypeToSet(value);
                if (in.type.empty())
                    return Usage(in.command, TypeRefusal(value));
            } else {
                char *end = nullptr;
                long n = std::strtol(value.c_str(), &end, 10);
                // A text with anything after the digits is refused. A number too large for long
                // comes back as the largest long and fails the upper limit.
                if (value.empty() || *end != '\0' || n < 1 || n > 20)
                    return Usage(in.command, "--interleave takes a number from 1 to 20, not " + Quoted(value));
                in.interleave = static_cast<int>(n);
            }
        } else if (key == "--tracks" && (command->options & OPT_TRACKS)) {
            if (!hasValue && i + 1 < words.size())
                value = words[++i];
            if (value != "35" && value != "40")
                return Usage(in.command, "--tracks takes 35 or 40, not " + Quoted(value));
            // stoi cannot throw here, as the text is known to be "35" or "40".
            in.tracks = std::stoi(value);
        } else if (key == "--bam" && (command->options & OPT_BAM)) {
            if (!hasValue && i + 1 < words.size())
                value = words[++i];
            if (value != "speeddos" && value != "dolphindos")
                return Usage(in.command, "--bam takes speeddos or dolphindos, not " + Quoted(value));
            in.bam = value == "speeddos" ? BAM_SPEEDDOS : BAM_DOLPHINDOS;
        } else if (key == "--deleted" && !hasValue && (command->options & OPT_DELETED)) {
            in.deleted = true;
        } else if (key == "--color" && (command->options & OPT_COLOR)) {
            // A bare --color means always and takes no further word: in "ls --color a.d64" the
            // image stays an operand. With --color= the value is empty and is refused.
            if (!hasValue || value == "always")
                in.color = Color::Always;
            else if (value == "never")
                in.color = Color::Never;
            else if (value == "auto")
                in.color = Color::Auto;
            else
                return Usage(in.command, "--color takes auto, always or never, not " + Quoted(value));
        } else {
            // Also the end for an option that exists but does not belong to this command, such as
            // --json with cat. The message shows the word as typed, with its value.
            return Usage(in.command, "unknown option " + Quoted(arg));
        }
    }
    // Counted only after the last option, because options and operands may be mixed. "tarnex cat
    // a.d64" has one operand where two are needed and returns kExitUsage.
    if (in.operands.size() < command->minOperands)
        return Usage(in.command, "missing operand (usage: tarnex " + std::string(command->name) + " " +
                                     command->operands + ")");
    // With SIZE_MAX as the most, this can never be true, so such commands need no case of their
    // own.
    if (in.operands.size() > command->maxOperands)
        return Usage(in.command, "too many operands (usage: tarnex " + std::string(command->name) + " " +
                                     command->operands + ")");
    // `bam` is below zero until --bam sets it. The test waits for the end of the loop because
    // --tracks may come after --bam. It names format because validate takes --bam too but has no
    // --tracks to compare with.
    if (in.command == "format" && in.bam >= 0 && in.tracks != 40)
        return Usage(in.command, "--bam is for the tracks 36-40 of a disk of --tracks 40");
    // Before the operands are sorted: put compares names.
    SetNameForm(form);
    if (in.command == "put") {
        // Fills in.puts from the operands; a result other than 0 is the status of a usage error
        // that has already been printed.
        if (int status = SortPutOperands(&in))
            return status;
    }
    // The type is operand 2, after IMAGE and NAME. retype always has it, as it needs three
    // operands; for undelete it may be left out, so the count is tested before the index is used.
    if (in.command == "retype" || (in.command == "undelete" && in.operands.size() > 2)) {
        in.type = TypeToSet(in.operands[2]);
        if (in.type.empty())
            return Usage(in.command, TypeRefusal(in.operands[2]));
    }
    // Over many images the workers spread over the processors.
    if ((command->options & OPT_SEVERAL) == OPT_SEVERAL && WantsSeveral(in))
        return CommandSeveral(in, command->run);
    // find, catalog and dupes come here however many paths they get, since they have OPT_MANY but
    // not the whole of OPT_SEVERAL. The reading commands come here when WantsSeveral says no.
    return command->run(in);
}

} // namespace tarnex

int main(int argc, char **argv)
{
    // The work is in a function of its own because C++ does not allow a program to call main, and
    // Main calls itself for the commands of tarnex serve.
    return tarnex::Main(argc, argv);
}
