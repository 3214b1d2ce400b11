// Locks: every object a client holds, chained to the volume it was made on,
// newest first, through plain addresses in fl_Link. Their release, which may
// retire the volume, is in mount.cpp.
#include <proto/exec.h>
#include <proto/dos.h>

#include "handler_state.h"
#include "volume.h"

BPTR MakeLock(LONG key, LONG access)
{
    struct FileLock *lock = (struct FileLock *)AllocVec(sizeof(struct FileLock), MEMF_CLEAR);
    if (!lock)
        return 0;
    lock->fl_Key = key;
    lock->fl_Access = access;
    lock->fl_Task = hs.handlerPort;
    lock->fl_Volume = MKBADDR(hs.curDosList);
    lock->fl_Link = (BPTR)hs.curVolume->vr_LockList;
    hs.curVolume->vr_LockList = (IPTR)lock;
    return MKBADDR(lock);
}

LONG LockAllowed(LONG key, LONG access)
{
    for (struct FileLock *lock = (struct FileLock *)hs.curVolume->vr_LockList; lock;
         lock = (struct FileLock *)lock->fl_Link)
        if (lock->fl_Key == key && (access == EXCLUSIVE_LOCK || lock->fl_Access == EXCLUSIVE_LOCK))
            return 0;
    return 1;
}

LONG CheckParentLock(struct FileLock *lock)
{
    if (!lock)
        return 0;
    if (LONG code = CheckLockVolume(lock))
        return code;
    if (lock->fl_Key != 0)
        return ERROR_OBJECT_WRONG_TYPE;
    return 0;
}

LONG CheckLockVolume(struct FileLock *lock)
{
    return lock->fl_Volume == MKBADDR(hs.curDosList) ? 0 : ERROR_DEVICE_NOT_MOUNTED;
}
