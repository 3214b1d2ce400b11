// Packet dispatch: one operation per packet type.
#include <dos/dos.h>
#include <dos/dosextens.h>

#include "extensions.h"
#include "handler.h"
#include "packets.h"

// Each operation's contract is above it in src/packets/. Answered here:
// ACTION_IS_FILESYSTEM DOSTRUE; ACTION_CREATE_DIR DOSFALSE with
// ERROR_INVALID_COMPONENT_NAME; ACTION_SET_FILE_SIZE -1 with
// ERROR_ACTION_NOT_KNOWN; every other type DOSFALSE with
// ERROR_ACTION_NOT_KNOWN. None of them changes anything.
VOID DispatchPacket(struct DosPacket *packet, SIPTR *res1, SIPTR *res2)
{
    // ServePackets passes both results in as 0 and replies once this returns, so a case sets only
    // what differs from 0, and an operation must not reply to the packet itself. While the handler
    // is inhibited, only the types ServedWhileInhibited lists get this far.
    switch (packet->dp_Type) {
    // The three open modes share one operation, which can still tell them apart by dp_Type.
    case ACTION_FINDINPUT:
    case ACTION_FINDUPDATE:
    case ACTION_FINDOUTPUT:
        ActionOpen(packet, res1, res2);
        break;
    case ACTION_END:
        ActionEnd(packet, res1, res2);
        break;
    case ACTION_READ:
        ActionRead(packet, res1, res2);
        break;
    case ACTION_WRITE:
        ActionWrite(packet, res1, res2);
        break;
    case ACTION_SEEK:
        ActionSeek(packet, res1, res2);
        break;
    case ACTION_CURRENT_VOLUME:
        ActionCurrentVolume(packet, res1, res2);
        break;
    case ACTION_LOCATE_OBJECT:
        ActionLocateObject(packet, res1, res2);
        break;
    case ACTION_FREE_LOCK:
        ActionFreeLock(packet, res1, res2);
        break;
    case ACTION_COPY_DIR:
        ActionCopyDir(packet, res1, res2);
        break;
    case ACTION_EXAMINE_OBJECT:
        ActionExamineObject(packet, res1, res2);
        break;
    case ACTION_EXAMINE_NEXT:
        ActionExamineNext(packet, res1, res2);
        break;
    case ACTION_DISK_INFO:
        ActionDiskInfo(packet, res1, res2);
        break;
    case ACTION_INFO:
        ActionInfo(packet, res1, res2);
        break;
    case ACTION_PARENT:
        ActionParent(packet, res1, res2);
        break;
    case ACTION_SAME_LOCK:
        ActionSameLock(packet, res1, res2);
        break;
    // res2 stays 0, as there is no error to report.
    case ACTION_IS_FILESYSTEM:
        *res1 = DOSTRUE;
        break;
    case ACTION_RENAME_DISK:
        ActionRenameDisk(packet, res1, res2);
        break;
    case ACTION_DELETE_OBJECT:
        ActionDeleteObject(packet, res1, res2);
        break;
    case ACTION_RENAME_OBJECT:
        ActionRenameObject(packet, res1, res2);
        break;
    case ACTION_SET_PROTECT:
        ActionSetProtect(packet, res1, res2);
        break;
    case ACTION_SET_COMMENT:
        ActionSetComment(packet, res1, res2);
        break;
    // Not a standard DOS packet type; it is the handler's own addition.
    case ACTION_TARNEX_INTERLEAVE:
        ActionSetInterleave(packet, res1, res2);
        break;
    // res1 keeps the 0 it came in with, which is DOSFALSE, so only the error code is set.
    case ACTION_CREATE_DIR:
        // The 1541 has one flat directory.
        *res2 = ERROR_INVALID_COMPONENT_NAME;
        break;
    // Failure is -1 here, since 0 could be taken for a valid new size. FailsWithMinusOne lists
    // this type too, so the caller sees the same failure value when the handler is inhibited.
    case ACTION_SET_FILE_SIZE:
        *res1 = -1;
        *res2 = ERROR_ACTION_NOT_KNOWN;
        break;
    // Has to be served while inhibited as well, or the packet that ends the inhibition would
    // itself be refused.
    case ACTION_INHIBIT:
        ActionInhibit(packet, res1, res2);
        break;
    case ACTION_FORMAT:
        ActionFormat(packet, res1, res2);
        break;
    // The explicit error lets a caller tell an unsupported packet from an operation that was tried
    // and failed.
    default:
        // ACTION_DIE among them: the handler has no shutdown.
        *res1 = DOSFALSE;
        *res2 = ERROR_ACTION_NOT_KNOWN;
        break;
    }
}
