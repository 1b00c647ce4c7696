/*
 * Converts between the stored bytes of a mixer state and a KxMixerBlob. Reading and writing walk
 * the same order: three header words, the fixed records of channels then buses, the parameter
 * blocks of slots in use, and the optional masters and routing. Reader and Writer keep the
 * position in the buffer, while the stage templates handle one channel or bus at a time. Parameter
 * blocks have no stored length, so reading needs the caller's size function, and writing needs a
 * buffer sized by KxMixerBlobSize.
 */
#include "enginectl/mixer_blob.h"

#include <algorithm>
#include <cstring>

namespace orbi::kxctl {
namespace {

// Offsets of the automatable registers inside the stored controls.
constexpr std::array<std::size_t, 10> kChannelRegisters = {1, 9, 17, 25, 33, 41, 49, 57, 65, 73};
constexpr std::array<std::size_t, 2> kBusRegisters = {0, 8};
constexpr std::size_t kRegisterLink = 4;

// Zeroes the four bytes at +4 of each listed register; for the register at 9 these are bytes 13 to
// 16. Offsets are not checked, so a new table entry must end inside its array, as the last ones do
// (73 + 8 = 81 of 89, 8 + 8 = 16 of 16).
template <std::size_t N, std::size_t R>
void ClearLinks(std::array<std::uint8_t, N>& controls, const std::array<std::size_t, R>& registers)
{
    for (std::size_t r : registers)
        std::memset(controls.data() + r + kRegisterLink, 0, 4);
}

// Cursor over borrowed bytes, which must outlive it. m_at never passes m_size, and a refused call
// leaves it where it was.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool Take(void* out, std::size_t n)
    {
        // Compared with the bytes left, because m_at + n could wrap for a huge n. With 10 bytes
        // and position 8, a request for 3 fails as 3 > 2.
        if (n > m_size - m_at)
            return false;
        // An empty vector may give a null pointer, which memcpy need not accept even for zero
        // bytes.
        if (n)
            std::memcpy(out, m_data + m_at, n);
        m_at += n;
        return true;
    }
    bool Word(std::uint32_t& v)
    {
        std::uint8_t b[4];
        if (!Take(b, 4))
            return false;
        // Built by shifts, so the host's byte order does not matter: 05 00 02 00 gives 0x00020005.
        v = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
        return true;
    }
    bool Skip(std::size_t n)
    {
        if (n > m_size - m_at)
            return false;
        m_at += n;
        return true;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// Knows no end of its buffer: the caller must provide room for everything that is put.
class Writer {
public:
    explicit Writer(std::uint8_t* out) : m_out(out) {}
    void Put(const void* p, std::size_t n)
    {
        if (n)
            std::memcpy(m_out + m_at, p, n);
        m_at += n;
    }
    void Word(std::uint32_t v)
    {
        const std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
        Put(b, 4);
    }
    void Zeros(std::size_t n)
    {
        std::memset(m_out + m_at, 0, n);
        m_at += n;
    }

private:
    std::uint8_t* m_out;
    std::size_t m_at = 0;
};

// Reads one fixed record; for a channel 89 + 4 * 8 + 4 = 125 bytes. The params stay empty here,
// since the parameter blocks start only after the last bus record.
template <std::size_t N>
bool ReadStage(Reader& r, KxMixerBlobStage<N>& stage)
{
    if (!r.Take(stage.controls.data(), N))
        return false;
    for (KxMixerBlobSlot& slot : stage.slots)
        if (!r.Word(slot.word) || !r.Skip(4))
            return false;
    return r.Word(stage.output);
}

template <std::size_t N>
bool ReadParams(Reader& r, KxMixerBlobStage<N>& stage, const KxEffectParamSize& paramSize)
{
    for (KxMixerBlobSlot& slot : stage.slots) {
        if (!KxBlobSlotInUse(slot.word))
            continue;
        const std::optional<std::uint32_t> bytes = paramSize(slot.word & kx::kSlotIndexMask);
        // Tested before the resize, so the size function's answer cannot cause a larger
        // allocation; exactly 65536 still passes.
        if (!bytes || *bytes > kMixerBlobMaxParamBytes)
            return false;
        slot.params.resize(*bytes);
        if (!r.Take(slot.params.data(), *bytes))
            return false;
    }
    return true;
}

template <std::size_t N>
void WriteStage(Writer& w, const KxMixerBlobStage<N>& stage, const auto& registers)
{
    // Links are cleared in a copy because the caller's blob is const and keeps its own.
    std::array<std::uint8_t, N> controls = stage.controls;
    ClearLinks(controls, registers);
    w.Put(controls.data(), N);
    for (const KxMixerBlobSlot& slot : stage.slots) {
        w.Word(slot.word);
        w.Zeros(4);
    }
    w.Word(stage.output);
}

}  // namespace

KxBlobRead KxReadMixerBlob(const std::uint8_t* data, std::size_t size, const KxEffectParamSize& paramSize,
                           KxMixerBlob& out)
{
    if (!data)
        return KxBlobRead::Damaged;
    Reader r(data, size);
    // Drops what an earlier read left in `out`, such as params of slots that are now unused or
    // routing of ports this blob does not carry.
    out = KxMixerBlob{};
    if (!r.Word(out.version))
        return KxBlobRead::Damaged;
    // Tested before any further field is read, as the rest of the layout is known only for this
    // major version.
    if (out.version >> 16 != kMixerBlobMajor)
        return KxBlobRead::OtherMajor;
    if (!r.Word(out.inputsInUse) || !r.Word(out.busesInUse))
        return KxBlobRead::Damaged;
    for (auto& c : out.channels)
        if (!ReadStage(r, c))
            return KxBlobRead::Damaged;
    for (auto& b : out.buses)
        if (!ReadStage(r, b))
            return KxBlobRead::Damaged;
    // A second pass over the stages: their slot words, read above, decide which parameter blocks
    // follow.
    for (auto& c : out.channels) {
        ClearLinks(c.controls, kChannelRegisters);
        if (!ReadParams(r, c, paramSize))
            return KxBlobRead::Damaged;
    }
    for (auto& b : out.buses) {
        ClearLinks(b.controls, kBusRegisters);
        if (!ReadParams(r, b, paramSize))
            return KxBlobRead::Damaged;
    }
    // Version 0x00020005 has minor 5 and so a tail; 0x00020001 ends after the parameter blocks.
    out.hasMasters = (out.version & 0xFFFF) >= kMixerBlobMinorWithMasters;
    if (!out.hasMasters)
        return KxBlobRead::Ok;
    std::uint8_t count = 0;
    if (!r.Take(&count, 1) || count != kMixerBlobMasterCount || !r.Take(out.masters.data(), out.masters.size()))
        return KxBlobRead::Damaged;
    // Fewer than four ports are accepted, and the routing of the absent ones stays zero.
    if (!r.Take(&out.portCount, 1) || out.portCount > kMixerBlobPorts)
        return KxBlobRead::Damaged;
    for (unsigned p = 0; p < out.portCount; ++p)
        if (!r.Take(out.routing[p].data(), kMixerBlobRouting))
            return KxBlobRead::Damaged;
    return KxBlobRead::Ok;
}

// Must count exactly what KxWriteMixerBlob puts, so change both together. With no slot in use and
// four ports it gives 4428 + 2 + 32 + 4 * 16 = 4526.
std::size_t KxMixerBlobSize(const KxMixerBlob& blob)
{
    std::size_t size = kMixerBlobFixedBytes;
    auto params = [&](const auto& stages) {
        for (const auto& stage : stages)
            for (const KxMixerBlobSlot& slot : stage.slots)
                if (KxBlobSlotInUse(slot.word))
                    size += slot.params.size();
    };
    params(blob.channels);
    params(blob.buses);
    if (blob.hasMasters)
        size += 2 + blob.masters.size() + std::size_t{std::min<std::uint8_t>(blob.portCount, kMixerBlobPorts)} * kMixerBlobRouting;
    return size;
}

void KxWriteMixerBlob(const KxMixerBlob& blob, std::uint8_t* out)
{
    Writer w(out);
    w.Word(blob.version);
    w.Word(blob.inputsInUse);
    w.Word(blob.busesInUse);
    for (const auto& c : blob.channels)
        WriteStage(w, c, kChannelRegisters);
    for (const auto& b : blob.buses)
        WriteStage(w, b, kBusRegisters);
    // Writes each block at its vector's own length. That length must equal what the size function
    // answers for the slot's effect on reading, or all later fields shift.
    auto params = [&](const auto& stages) {
        for (const auto& stage : stages)
            for (const KxMixerBlobSlot& slot : stage.slots)
                if (KxBlobSlotInUse(slot.word))
                    w.Put(slot.params.data(), slot.params.size());
    };
    params(blob.channels);
    params(blob.buses);
    if (!blob.hasMasters)
        return;
    const std::uint8_t count = kMixerBlobMasterCount;
    w.Put(&count, 1);
    w.Put(blob.masters.data(), blob.masters.size());
    // Clamped as in KxMixerBlobSize, so the stored count, the rows written and the computed size
    // agree.
    const std::uint8_t ports = std::min<std::uint8_t>(blob.portCount, kMixerBlobPorts);
    w.Put(&ports, 1);
    for (unsigned p = 0; p < ports; ++p)
        w.Put(blob.routing[p].data(), kMixerBlobRouting);
}

}  // namespace orbi::kxctl
