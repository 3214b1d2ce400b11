// The platform records must have the sizes and field offsets of the 32-bit
// target, where they are packed to 2 bytes: a 32-bit field after a Node (14
// bytes) or after 16-bit fields lies on a 2-byte boundary, as on the 68000,
// where that is also the natural alignment. On a 64-bit host only their
// shape is checked.
#include <exec/exec.h>
#include <dos/dosextens.h>
#include <dos/filehandler.h>
#include <devices/inputevent.h>
#include <devices/timer.h>
#include <devices/trackdisk.h>
#include <intuition/intuition.h>

#if UINTPTR_MAX == 0xFFFFFFFFu
// Two pointers, two bytes and a name pointer: 4 + 4 + 1 + 1 + 4 = 14. With 4-byte alignment the
// name would move from 10 to 12 and the size grow to 16, shifting every record that starts with a
// Node.
static_assert(sizeof(struct Node) == 14, "Node");
// The Node's 14 bytes, flags and signal bit, the 4-byte task pointer, then a 14-byte list: 14 + 2
// + 4 + 14 = 34.
static_assert(sizeof(struct MsgPort) == 34, "MsgPort");
static_assert(sizeof(struct Message) == 20, "Message");
// A 20-byte Message, two pointers, a 16-bit command and two single bytes: 20 + 8 + 2 + 2 = 32.
static_assert(sizeof(struct IORequest) == 32, "IORequest");
static_assert(sizeof(struct IOStdReq) == 48, "IOStdReq");
static_assert(sizeof(struct IOExtTD) == 56, "IOExtTD");
static_assert(sizeof(struct timerequest) == 40, "timerequest");
static_assert(sizeof(struct InputEvent) == 22, "InputEvent");
static_assert(sizeof(struct Interrupt) == 22, "Interrupt");
static_assert(sizeof(struct FileLock) == 20, "FileLock");
static_assert(sizeof(struct DosList) == 44, "DosList");
static_assert(sizeof(struct DeviceNode) == 44, "DeviceNode");
static_assert(sizeof(struct FileSysStartupMsg) == 16, "FileSysStartupMsg");
static_assert(sizeof(struct DosEnvec) == 80, "DosEnvec");
static_assert(sizeof(struct DosPacket) == 48, "DosPacket");
static_assert(sizeof(struct FileInfoBlock) == 260, "FileInfoBlock");
static_assert(sizeof(struct InfoData) == 36, "InfoData");
static_assert(sizeof(struct EasyStruct) == 20, "EasyStruct");

// A size alone would not show two fields of equal width swapped, so the offsets are checked as
// well.
static_assert(offsetof(struct Node, ln_Type) == 8 && offsetof(struct Node, ln_Name) == 10, "Node");
static_assert(offsetof(struct MsgPort, mp_SigBit) == 15 && offsetof(struct MsgPort, mp_SigTask) == 16 &&
                  offsetof(struct MsgPort, mp_MsgList) == 20,
              "MsgPort");
static_assert(offsetof(struct Message, mn_ReplyPort) == 14 && offsetof(struct Message, mn_Length) == 18, "Message");
// The command at 28 takes two bytes and the flags byte sits at 30, which puts io_Error at 31, the
// last byte of the 32.
static_assert(offsetof(struct IORequest, io_Device) == 20 && offsetof(struct IORequest, io_Command) == 28 &&
                  offsetof(struct IORequest, io_Error) == 31,
              "IORequest");
static_assert(offsetof(struct IOStdReq, io_Actual) == 32 && offsetof(struct IOStdReq, io_Offset) == 44, "IOStdReq");
// 48 is the size of IOStdReq, so the extra fields start right where the standard request ends.
static_assert(offsetof(struct IOExtTD, iotd_Count) == 48, "IOExtTD");
// Likewise 32 is the size of IORequest: the time follows it without a gap.
static_assert(offsetof(struct timerequest, tr_time) == 32, "timerequest");
static_assert(offsetof(struct InputEvent, ie_Qualifier) == 8 && offsetof(struct InputEvent, ie_position) == 10 &&
                  offsetof(struct InputEvent, ie_TimeStamp) == 14,
              "InputEvent");
static_assert(offsetof(struct Interrupt, is_Data) == 14 && offsetof(struct Interrupt, is_Code) == 18, "Interrupt");
static_assert(offsetof(struct FileLock, fl_Access) == 8 && offsetof(struct FileLock, fl_Volume) == 16, "FileLock");
static_assert(offsetof(struct DosList, dol_Startup) == 28 && offsetof(struct DosList, dol_Name) == 40, "DosList");
// The date fills 132 to 143, three longwords, and the comment 144 to 223, 80 bytes. From 228 the
// reserved area runs 32 bytes to the end at 260.
static_assert(offsetof(struct FileInfoBlock, fib_Protection) == 116 && offsetof(struct FileInfoBlock, fib_Size) == 124 &&
                  offsetof(struct FileInfoBlock, fib_Date) == 132 && offsetof(struct FileInfoBlock, fib_Comment) == 144 &&
                  offsetof(struct FileInfoBlock, fib_OwnerUID) == 224 &&
                  offsetof(struct FileInfoBlock, fib_Reserved) == 228,
              "FileInfoBlock");
static_assert(offsetof(struct InfoData, id_DiskType) == 24 && offsetof(struct InfoData, id_InUse) == 32, "InfoData");
// Arguments are 4 bytes apart: the first at 20 puts the seventh at 20 + 6 * 4 = 44, and the packet
// ends at 48.
static_assert(offsetof(struct DosPacket, dp_Type) == 8 && offsetof(struct DosPacket, dp_Arg1) == 20 &&
                  offsetof(struct DosPacket, dp_Arg7) == 44,
              "DosPacket");
#endif

// A DeviceNode is the same node as a DosList seen by a handler.
static_assert(offsetof(struct DosList, dol_Name) == offsetof(struct DeviceNode, dn_Name), "dol_Name");
// Offsets are compared with each other, not with numbers, so this holds for any pointer size.
static_assert(offsetof(struct DosList, dol_Task) == offsetof(struct DeviceNode, dn_Task), "dol_Task");
static_assert(offsetof(struct DosList, dol_Startup) == offsetof(struct DeviceNode, dn_Startup), "dol_Startup");
// Checked on 64-bit hosts too, so no field of the record may widen with the pointer size there.
static_assert(sizeof(struct DosEnvec) == 20 * 4, "DosEnvec is 20 longwords");
