// The disk device's commands: a trackdisk-style drive of as many blocks of
// 256 bytes as its disk has (683 or 768). Every command but TD_ADDCHANGEINT
// completes before BeginIO returns.
#include <cstring>

#include "disk_unit.h"

namespace host {

namespace {

// The error codes of a .d64 error table are those the 1541 reports for a
// sector; 0 and 1 both mean the sector is good. Each failing code maps to
// the trackdisk error for the same kind of damage:
//   2  header block not found        -> TDERR_NoSecHdr
//   3  no sync mark                  -> TDERR_TooFewSecs
//   4  data block not found          -> TDERR_BadSecPreamble
//   5  data block checksum error     -> TDERR_BadSecSum
//   9  header block checksum error   -> TDERR_BadHdrSum
//   11 disk ID mismatch              -> TDERR_BadSecID
//   any other code (6 and 7 write verify, 8 write protect on, 10 write
//   error, 15 drive not ready)       -> TDERR_NotSpecified
BYTE ReadErrorOf(UBYTE code)
{
    switch (code) {
    case 2: return TDERR_NoSecHdr;
    case 3: return TDERR_TooFewSecs;
    case 4: return TDERR_BadSecPreamble;
    case 5: return TDERR_BadSecSum;
    case 9: return TDERR_BadHdrSum;
    case 11: return TDERR_BadSecID;
    default: return TDERR_NotSpecified;
    }
}

// The code a rewritten sector gets in the table: the drive's "OK".
constexpr UBYTE kGoodCode = 1;

// True when an injected fault makes this transfer of the block fail; uses
// up one of its failures.
bool FaultFires(std::map<ULONG, LONG> &faults, ULONG block)
{
    auto it = faults.find(block);
    if (it == faults.end())
        return false;
    if (it->second > 0 && --it->second == 0)
        faults.erase(it);
    return true;
}

// True when the rule of the n-th transfer fails this one; counts it.
bool NthFires(HostDiskUnit::NthFault &rule)
{
    if (rule.count == 0)
        return false;
    if (rule.skip > 0) {
        rule.skip--;
        return false;
    }
    if (rule.count > 0)
        rule.count--;
    return true;
}

// Rewrites one block of the disk. A backing file gets it at the next commit.
void WriteBlock(HostDiskUnit *drive, ULONG block, const UBYTE *source)
{
    KeepBlocks(drive, block * kBlockSize, source, kBlockSize);
    std::memcpy(&drive->data[block * kBlockSize], source, kBlockSize);
    if (!drive->errors.empty() && drive->errors[block] > kGoodCode)
        drive->errors[block] = kGoodCode;
    drive->dirty = drive->fd >= 0;
}

// An extended command meant for an older disk than the one in the drive.
bool Stale(HostDiskUnit *drive, bool extended, ULONG count)
{
    return extended && count < drive->changeCount;
}

// CMD_/ETD_ READ and WRITE. A misplaced offset is a seek the drive cannot
// make; a length that is no whole number of blocks, or runs past the end,
// is a bad length.
BYTE Transfer(HostDiskUnit *drive, IOStdReq *req, bool write, bool extended, ULONG count)
{
    ULONG offset = req->io_Offset;
    ULONG length = req->io_Length;
    // Without a disk the drive still knows how far it can seek.
    ULONG size = drive->present ? drive->DiskSize() : kMaxBlocks * kBlockSize;
    if (offset % kBlockSize != 0 || offset > size)
        return TDERR_SeekError;
    if (length % kBlockSize != 0 || length > size - offset)
        return IOERR_BADLENGTH;
    if (length > 0 && req->io_Data == nullptr)
        return IOERR_BADADDRESS;
    if (!drive->present || Stale(drive, extended, count))
        return TDERR_DiskChanged;
    if (write && drive->protect)
        return TDERR_WriteProt;
    if (length == 0)
        return 0;
    drive->motor = true;
    if (NthFires(write ? drive->nthWrite : drive->nthRead))
        return TDERR_NotSpecified;
    UBYTE *buffer = static_cast<UBYTE *>(req->io_Data);
    for (ULONG block = offset / kBlockSize; block < (offset + length) / kBlockSize; ++block) {
        UBYTE *place = buffer + req->io_Actual;
        if (write) {
            // A chunk that cannot be filled fails as a bad block does.
            if (FaultFires(drive->writeFaults, block) || !FillRange(drive, block * kBlockSize, kBlockSize))
                return TDERR_NotSpecified;
            WriteBlock(drive, block, place);
        } else {
            if (FaultFires(drive->readFaults, block))
                return TDERR_NotSpecified;
            if (!drive->errors.empty() && drive->errors[block] > kGoodCode)
                return ReadErrorOf(drive->errors[block]);
            if (!FillRange(drive, block * kBlockSize, kBlockSize))
                return TDERR_NotSpecified;
            std::memcpy(place, &drive->data[block * kBlockSize], kBlockSize);
        }
        req->io_Actual += kBlockSize;
    }
    return 0;
}

// Every command but the change interrupts, with the drive locked.
BYTE RunCommand(HostDiskUnit *drive, IOStdReq *req, bool extended, ULONG count)
{
    switch (req->io_Command) {
    case CMD_READ:
    case ETD_READ:
        return Transfer(drive, req, false, extended, count);
    case CMD_WRITE:
    case ETD_WRITE:
        return Transfer(drive, req, true, extended, count);
    case CMD_UPDATE:
    case ETD_UPDATE:
        // The handler asks for this once its write-back has run and the disk
        // is quiet: what the drive holds is then a disk it left whole, and a
        // backing file becomes that disk.
        if (Stale(drive, extended, count))
            return TDERR_DiskChanged;
        return drive->present && !CommitFile(drive) ? TDERR_NotSpecified : 0;
    case CMD_CLEAR:
    case ETD_CLEAR:
        // Nothing is held for reading; written blocks stay held for the
        // next commit, since the handler took them as written.
        return Stale(drive, extended, count) ? TDERR_DiskChanged : 0;
    case TD_MOTOR:
        req->io_Actual = drive->motor ? 1 : 0;
        drive->motor = req->io_Length != 0;
        return 0;
    case TD_CHANGENUM:
        req->io_Actual = drive->changeCount;
        return 0;
    case TD_CHANGESTATE:
        req->io_Actual = drive->present ? 0 : 1;
        return 0;
    case TD_GETGEOMETRY: {
        // One track of one cylinder holding every block, as the handler's
        // DosEnvec describes the drive.
        if (!drive->present)
            return TDERR_DiskChanged;
        if (req->io_Length < sizeof(DriveGeometry) || req->io_Data == nullptr)
            return IOERR_BADLENGTH;
        DriveGeometry *geometry = static_cast<DriveGeometry *>(req->io_Data);
        std::memset(geometry, 0, sizeof *geometry);
        geometry->dg_SectorSize = kBlockSize;
        geometry->dg_TotalSectors = drive->Blocks();
        geometry->dg_Cylinders = 1;
        geometry->dg_CylSectors = drive->Blocks();
        geometry->dg_Heads = 1;
        geometry->dg_TrackSectors = drive->Blocks();
        geometry->dg_BufMemType = MEMF_PUBLIC;
        geometry->dg_DeviceType = DG_DIRECT_ACCESS;
        geometry->dg_Flags = DGF_REMOVABLE;
        req->io_Actual = sizeof *geometry;
        return 0;
    }
    case TD_PROTSTATUS:
        if (!drive->present)
            return TDERR_DiskChanged;
        req->io_Actual = drive->protect ? 1 : 0;
        return 0;
    default:
        return IOERR_NOCMD;
    }
}

// Logs the command as it ends; with the drive locked.
void LogLocked(HostDiskUnit *drive, HostDiskCommand entry, const IOStdReq *req)
{
    entry.hdc_Error = req->io_Error;
    entry.hdc_Actual = req->io_Actual;
    if (entry.hdc_Command == ETD_WRITE || entry.hdc_Command == CMD_WRITE) {
        if (entry.hdc_Error != 0)
            drive->tally.hdw_Failed++;
        else
            for (ULONG offset = entry.hdc_Offset; offset < entry.hdc_Offset + entry.hdc_Length && offset < kMaxBlocks * kBlockSize;
                 offset += kBlockSize)
                drive->tally.hdw_Written[offset / kBlockSize] = 1;
    }
    if (drive->logging)
        drive->log.push_back(entry);
}

void Log(HostDiskUnit *drive, const HostDiskCommand &entry, const IOStdReq *req)
{
    std::lock_guard<std::mutex> guard(drive->lock);
    LogLocked(drive, entry, req);
}

} // namespace

HostDiskUnit *DiskDevice::AddUnit(ULONG number)
{
    std::lock_guard<std::mutex> guard(lock_);
    HostDiskUnit *&drive = units_[number];
    if (drive == nullptr) {
        drive = new HostDiskUnit;
        drive->device = this;
        drive->number = number;
        drive->record.unit.unit_MsgPort.mp_Node.ln_Type = NT_MSGPORT;
        drive->record.drive = drive;
    }
    return drive;
}

HostDiskUnit *DiskDevice::FindUnit(ULONG number)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = units_.find(number);
    return it == units_.end() ? nullptr : it->second;
}

BYTE DiskDevice::Open(ULONG unit, IORequest *ior, ULONG flags)
{
    HostDiskUnit *drive = FindUnit(unit);
    if (drive == nullptr)
        return TDERR_BadUnitNum;
    std::lock_guard<std::mutex> guard(drive->lock);
    drive->openFlags = flags;
    drive->record.unit.unit_OpenCnt++;
    ior->io_Unit = &drive->record.unit;
    return 0;
}

void DiskDevice::Close(IORequest *ior)
{
    HostDiskUnit *drive = UnitOf(ior);
    std::lock_guard<std::mutex> guard(drive->lock);
    drive->record.unit.unit_OpenCnt--;
}

HostDiskUnit *DiskDevice::UnitOf(IORequest *ior)
{
    if (ior->io_Unit == nullptr)
        Fatal("%s: request without a unit", name_.c_str());
    HostDiskUnit *drive = reinterpret_cast<DiskUnitRecord *>(ior->io_Unit)->drive;
    if (drive == nullptr || drive->device != this)
        Fatal("%s: request for a unit of another device", name_.c_str());
    return drive;
}

void DiskDevice::BeginIO(IORequest *ior)
{
    HostDiskUnit *drive = UnitOf(ior);
    IOStdReq *req = reinterpret_cast<IOStdReq *>(ior);
    bool extended = (ior->io_Command & TDF_EXTCOM) != 0;
    // Only an extended command is sure to come in an IOExtTD.
    ULONG count = extended ? reinterpret_cast<IOExtTD *>(ior)->iotd_Count : 0;
    const HostDiskCommand entry = {ior->io_Command, ior->io_Flags, 0, req->io_Offset, req->io_Length, count, 0};
    req->io_Actual = 0;

    if (ior->io_Command == TD_ADDCHANGEINT) {
        Interrupt *interrupt = static_cast<Interrupt *>(req->io_Data);
        if (interrupt != nullptr && interrupt->is_Code != nullptr) {
            // Kept for as long as the interrupt is installed: the caller
            // must not take it for done.
            ior->io_Flags &= ~IOF_QUICK;
            ior->io_Error = 0;
            Log(drive, entry, req);
            std::lock_guard<std::mutex> guard(drive->intLock);
            drive->changeInts.push_back({ior, interrupt});
            return;
        }
        ior->io_Error = IOERR_BADADDRESS;
        Log(drive, entry, req);
    } else if (ior->io_Command == TD_REMCHANGEINT) {
        IORequest *held = nullptr;
        {
            std::lock_guard<std::mutex> guard(drive->intLock);
            for (auto it = drive->changeInts.begin(); it != drive->changeInts.end(); ++it) {
                if (it->interrupt == req->io_Data) {
                    held = it->request;
                    drive->changeInts.erase(it);
                    break;
                }
            }
        }
        // The platform's way is to remove with the request that installed;
        // one installed with another request is given back to its sender.
        if (held != nullptr && held != ior) {
            held->io_Error = 0;
            CompleteIO(held);
        }
        ior->io_Error = 0;
        Log(drive, entry, req);
    } else {
        std::lock_guard<std::mutex> guard(drive->lock);
        ior->io_Error = RunCommand(drive, req, extended, count);
        LogLocked(drive, entry, req);
    }
    CompleteIO(ior);
}

void DiskDevice::AbortIO(IORequest *ior)
{
    HostDiskUnit *drive = UnitOf(ior);
    {
        std::lock_guard<std::mutex> guard(drive->intLock);
        auto it = drive->changeInts.begin();
        while (it != drive->changeInts.end() && it->request != ior)
            ++it;
        if (it == drive->changeInts.end())
            return;
        drive->changeInts.erase(it);
    }
    ior->io_Error = IOERR_ABORTED;
    CompleteIO(ior);
}

void RunChangeInts(HostDiskUnit *drive)
{
    std::lock_guard<std::mutex> guard(drive->intLock);
    for (const DiskChangeInt &change : drive->changeInts)
        Cause(change.interrupt);
}

} // namespace host
