// The mixer state file kx.dat and the binding of effects to insert slots.
#include "enginelink/rl_mixer_state.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "enginelink/rl_drivers.h"
#include "enginelink/rl_log.h"
#include "enginelink/rl_seams.h"
#include "enginelink/rl_state.h"
#include "platform/riff/riff.h"
#include "platform/riff/write_error.h"
#include "shared/kx_requests.h"

namespace orbi::rl {
namespace {

using namespace orbi::kx;
using orbi::riff::GetU32;
using orbi::riff::PutU32;

// The header before the channel records is three dwords (version, input count, bus count), 3 x 4 =
// 12 bytes.
constexpr std::size_t kChannelsAt = 12;
constexpr std::size_t kBusesAt = kChannelsAt + kMixInputs * sizeof(tagVChannel);  // 4,524
// The file carries no record lengths, so the fields written for a channel or bus must add up to
// the size of its struct. A change to a struct or a count that moves the total stops the build
// here.
static_assert(kBusesAt + kAuxBuses * sizeof(tagABus) == kMixerStateBytes);

// Appends fields back to back, without padding. Reader must take them in the same order and
// widths, so a field added to one belongs in the other too.
class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : m_out(out) {}
    void U8(std::uint8_t v) { m_out.push_back(v); }
    void U32(std::uint32_t v)
    {
        std::uint8_t b[4];
        PutU32(b, v);
        m_out.insert(m_out.end(), b, b + 4);
    }
    // Takes 8 bytes: four single bytes and a dword. The binding byte goes out with its bound bit
    // as it stands; the reader clears it.
    void Register(const tagMAREG& r)
    {
        U8(r.value);
        U8(r.binding);
        U8(r.channel);
        U8(r.controller);
        U32(0);  // the chain link: an address
    }
    void Slot(const tagKXEffectSlot& s)
    {
        // The flags are stored but not restored: Reader::Slot steps over them with the two address
        // dwords.
        U32(s.flags);
        U32(0);  // the instance addresses
        U32(0);
    }

private:
    std::vector<std::uint8_t>& m_out;
};

// Keeps only a cursor and does not know where the data ends, so the caller must have checked the
// full length first, as RlApplyMixerState does.
class Reader {
public:
    explicit Reader(const std::uint8_t* at) : m_at(at) {}
    std::uint8_t U8() { return *m_at++; }
    std::uint32_t U32()
    {
        const std::uint32_t v = GetU32(m_at);
        m_at += 4;
        return v;
    }
    // Restored unbound: no chain link, the bound bit clear.
    tagMAREG Register()
    {
        tagMAREG r{};
        r.value = U8();
        r.binding = static_cast<std::uint8_t>(U8() & ~kMaregBound);
        r.channel = U8();
        r.controller = U8();
        // Read only to move the cursor past the stored link; without it every later field would be
        // taken 4 bytes early.
        U32();
        r.next = KernelAddr();
        return r;
    }
    // Restored free: the engine holds no instance for it.
    tagKXEffectSlot Slot()
    {
        U32();
        U32();
        U32();
        return tagKXEffectSlot{};
    }

private:
    const std::uint8_t* m_at;
};

// Overwrites every slot of a stage with a value-initialised one, whatever it held. No effect
// instance is released here.
void ClearSlots(tagKXEffectSlot* slots)
{
    for (unsigned s = 0; s < kSlotsPerStage; ++s) {
        const tagKXEffectSlot free{};
        std::memcpy(&slots[s], &free, sizeof free);
    }
}

// Keeps the value, channel, controller and the other binding bits; only the bound bit and the
// chain link go.
void Unbind(tagMAREG& r)
{
    r.binding = static_cast<std::uint8_t>(r.binding & ~kMaregBound);
    r.next = KernelAddr();
}

// Levels run from 0 to 127. A value such as 200 is taken as damaged and becomes kRestoredLevel; it
// is not cut to 127.
std::uint8_t Level(std::uint8_t v) { return v > 127 ? kRestoredLevel : v; }

}  // namespace

std::vector<std::uint8_t> RlMixerStateBytes(const tagKXGlobal_Objs& block)
{
    std::vector<std::uint8_t> out;
    out.reserve(kMixerStateBytes);
    Writer w(out);
    w.U32(kMixerStateVersion);
    // The counts do not shape the file: the loops below write every channel and bus record, so the
    // size is the same for any counts.
    w.U32(block.inputChannelCount);
    w.U32(block.auxBusCount);
    for (const tagVChannel& c : block.channels) {
        w.U8(c.meter);
        w.Register(c.volume);
        w.Register(c.pan);
        for (const tagMAREG& s : c.send)
            w.Register(s);
        for (std::uint8_t p : c.postFader)
            w.U8(p);
        for (const tagKXEffectSlot& s : c.slots)
            w.Slot(s);
        w.U32(c.output);
    }
    for (const tagABus& b : block.buses) {
        w.Register(b.returnLeft);
        w.Register(b.returnRight);
        for (const tagKXEffectSlot& s : b.slots)
            w.Slot(s);
        w.U32(b.output);
    }
    return out;
}

// Repairs levels and pans and drops bindings and slots in every record. Counts that are too large
// are only reported, by returning true; they stay in the block, so the caller has to deal with
// them.
bool RlValidateMixerState(tagKXGlobal_Objs& block)
{
    const bool tooMany = block.inputChannelCount > kMixInputs || block.auxBusCount > kAuxBuses;
    for (unsigned i = 0; i < kMixInputs; ++i) {
        tagVChannel& c = block.channels[i];
        c.volume.value = Level(c.volume.value);
        // A pan outside 0 to 127 goes to one end by the channel's parity: channel 2 gets 127,
        // channel 3 gets 0.
        if (c.pan.value > 127)
            c.pan.value = (i % 2 == 0) ? 127 : 0;
        Unbind(c.volume);
        Unbind(c.pan);
        for (tagMAREG& s : c.send)
            Unbind(s);
        ClearSlots(c.slots);
    }
    for (tagABus& b : block.buses) {
        b.returnLeft.value = Level(b.returnLeft.value);
        b.returnRight.value = Level(b.returnRight.value);
        Unbind(b.returnLeft);
        Unbind(b.returnRight);
        ClearSlots(b.slots);
    }
    return tooMany;
}

RlMixerRestore RlApplyMixerState(std::span<const std::uint8_t> bytes, tagKXGlobal_Objs& block)
{
    // Checked before anything is stored, so a Foreign result leaves the block untouched. Longer
    // input is accepted and its tail ignored.
    if (bytes.size() < kMixerStateBytes || GetU32(bytes.data()) != kMixerStateVersion)
        return RlMixerRestore::Foreign;
    Reader r(bytes.data() + 4);
    block.inputChannelCount = r.U32();
    block.auxBusCount = r.U32();
    for (tagVChannel& c : block.channels) {
        c.meter = r.U8();
        c.volume = r.Register();
        c.pan = r.Register();
        for (tagMAREG& s : c.send)
            s = r.Register();
        for (std::uint8_t& p : c.postFader)
            p = r.U8();
        for (tagKXEffectSlot& s : c.slots)
            s = r.Slot();
        c.output = r.U32();
    }
    for (tagABus& b : block.buses) {
        b.returnLeft = r.Register();
        b.returnRight = r.Register();
        for (tagKXEffectSlot& s : b.slots)
            s = r.Slot();
        b.output = r.U32();
    }
    // By now the block is already overwritten, so OutOfRange means it holds the refused counts.
    return RlValidateMixerState(block) ? RlMixerRestore::OutOfRange : RlMixerRestore::Restored;
}

std::string RlMixerStatePath()
{
    const std::string folder = WindowsDirectory();
    // An empty path stands for no folder; the reader turns it into NoFile and the writer into
    // ENOENT.
    return folder.empty() ? std::string() : PathJoin(folder, kMixerStateName);
}

// Writes a temporary file and then puts it in place of the old one, so a failed write leaves the
// old file as it was. A failure is reported through both *error and the last-error code.
bool RlWriteMixerStateFile(const std::string& path, const tagKXGlobal_Objs& block, int* error)
{
    auto failed = [error](int e, DWORD code) {
        // A failure without a recorded cause becomes EIO, so *error is never 0 when false is
        // returned.
        if (error)
            *error = e != 0 ? e : EIO;
        SetLastError(code);
        return false;
    };
    if (error)
        *error = 0;
    if (path.empty())
        return failed(ENOENT, ERROR_PATH_NOT_FOUND);
    // Drops any cause left by an earlier write, so that LastWriteError below speaks of this one.
    orbi::riff::ClearLastWriteError();
    const std::vector<std::uint8_t> bytes = RlMixerStateBytes(block);
    std::string temp;
    HMMIO h = orbi::riff::OpenReplacement(path, temp);
    if (!h)
        return failed(orbi::riff::LastWriteError(), GetLastError());
    const bool written = mmioWrite(h, bytes.data(), static_cast<LONG>(bytes.size())) == static_cast<LONG>(bytes.size());
    // The close comes first in the condition so that it runs even after a short write, and because
    // buffered data may fail only at this point.
    if (mmioClose(h) != MMSYSERR_NOERROR || !written) {
        // Fetched before the unlink, whose own outcome must not replace the cause.
        const int e = orbi::riff::LastWriteError();
        ::unlink(temp.c_str());
        return failed(e, ERROR_WRITE_FAULT);
    }
    // 0600, as every state file
    if (!orbi::riff::ReplaceStateFile(temp, path))
        return failed(orbi::riff::LastWriteError(), GetLastError());
    return true;
}

RlMixerRestore RlReadMixerStateFile(const std::string& path, tagKXGlobal_Objs& block)
{
    if (path.empty())
        return RlMixerRestore::NoFile;
    const int fd = OpenStateFile(path, O_RDONLY);
    if (fd < 0)
        return RlMixerRestore::NoFile;
    std::vector<std::uint8_t> bytes(kMixerStateBytes);
    std::size_t got = 0;
    // One read may return less than asked for, so it repeats until the buffer is full. End of file
    // or an error ends the loop early, and the shortened buffer is then refused as Foreign.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    return RlApplyMixerState(bytes, block);
}

// Returns 0 when the effect was inserted and 4 when it was not.
DWORD RlBindEffectSlot(bool bus, WORD index, DWORD effectId)
{
    // Starts at 0, so a service call that succeeds without reporting an insertion still counts as
    // a failure.
    DWORD inserted = 0;
    if (!RlObjectService(KXOBJ_ADD_EFFECT, {effectId, index, bus ? 4u : 1u}, &inserted) || inserted == 0)
        return 4;
    return 0;
}

// --- The library's part (rl_seams.h) ----------------------------------------------------------

void RlLoadMixerState()
{
    // Takes the mapping as it is and does not attach, so nothing is loaded unless this process has
    // mapped the block already.
    tagKXGlobal_Objs* block = RlMappedBlock();
    if (!block)
        return;
    // Only OutOfRange needs the reset, since the block then holds bad counts. NoFile and Foreign
    // leave the block's present values, and the restored flag is set in each case.
    if (RlReadMixerStateFile(RlMixerStatePath(), *block) == RlMixerRestore::OutOfRange)
        RlResetMixer();
    // The flags dword lies at an odd offset and its high half is the loopback's: only its low
    // byte is changed, in one step.
    static_assert(kFlagsMixerRestored <= 0xFF);
    // A single byte has no alignment need, unlike an atomic access to the whole dword, and on a
    // little-endian machine the first byte is the low one.
    std::atomic_ref<std::uint8_t>(*reinterpret_cast<std::uint8_t*>(&block->flags))
        .fetch_or(static_cast<std::uint8_t>(kFlagsMixerRestored));
}

int RlSaveMixerState()
{
    const tagKXGlobal_Objs* block = RlMappedBlock();
    if (!block)
        return 0;
    // Returns 0 also when no block is mapped, as there is nothing to save; otherwise an errno
    // value tells the failure.
    const std::string path = RlMixerStatePath();
    int error = 0;
    if (RlWriteMixerStateFile(path, *block, &error))
        return 0;
    // The old file, if any, stays whole: the next start brings back what it holds.
    RlLogPrintf("Mixer state: %s could not be written (%s); the mixer changes of this run are not kept.\r\n",
                path.empty() ? kMixerStateName : path.c_str(), std::strerror(error));
    return error;
}

}  // namespace orbi::rl
