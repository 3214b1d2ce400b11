// The platform records must have the sizes of the 32-bit target, where they
// are packed to 2 bytes; on a 64-bit host only their shape is checked.
#include <exec/exec.h>
#include <dos/dosextens.h>
#include <dos/filehandler.h>
#include <devices/inputevent.h>
#include <devices/timer.h>
#include <devices/trackdisk.h>
#include <intuition/intuition.h>

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(struct Node) == 14, "Node");
static_assert(sizeof(struct MsgPort) == 34, "MsgPort");
static_assert(sizeof(struct Message) == 20, "Message");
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
#endif

// A DeviceNode is the same node as a DosList seen by a handler.
static_assert(offsetof(struct DosList, dol_Name) == offsetof(struct DeviceNode, dn_Name), "dol_Name");
static_assert(offsetof(struct DosList, dol_Task) == offsetof(struct DeviceNode, dn_Task), "dol_Task");
static_assert(offsetof(struct DosList, dol_Startup) == offsetof(struct DeviceNode, dn_Startup), "dol_Startup");
static_assert(sizeof(struct DosEnvec) == 20 * 4, "DosEnvec is 20 longwords");
