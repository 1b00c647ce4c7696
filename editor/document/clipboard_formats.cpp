/*
 * Turns clipboard payloads into bytes and back, and keeps the process-wide table that gives
 * documents and instruments their serials. Writers append little-endian words, then raw flat
 * records, to a byte vector; readers take them in the same order through a Reader, which refuses
 * to run past the block. Payloads carry serials instead of pointers, and a serial means something
 * only beside the token of the process that issued it. A document has to be registered before its
 * instruments can get serials, and unregistering it drops those too.
 */
#include "editor/document/clipboard_formats.h"

#include <cstring>
#include <map>
#include <sys/random.h>

#include "editor/document/zr_doc.h"

namespace orbiedit::clip {

namespace {

// Indexed by the value of Format, so the order must follow that enum. The MIME types are derived
// from these texts, so editing one also changes the type that other processes look for.
constexpr const char* kNames[kFormatCount] = {
    "Corvane instrument",      "Corvane instrument set", "Corvane instrument link", "Corvane instrument bank",
    "Corvane region set",      "Corvane wave index",     "Corvane wavegroup index", "Corvane waveset",
};

std::uint32_t GetU32(const std::uint8_t* b)
{
    // Each byte is widened before the shift, because a promoted int would overflow for a top byte
    // of 0x80 or more. Bytes 01 02 00 00 give 0x0201, which is 513, whatever the host's byte
    // order.
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// The pointer is only compared, not followed, since the instrument may be gone by the time its
// serial is looked up. The GUID copied at registration tells it from a later instrument allocated
// at the same address.
struct InstrumentEntry {
    std::uint32_t document;
    const CVoxInstrument* instrument;
    GUID guid;
};

struct Registry {
    // One counter serves both maps, so a document and an instrument do not share a number. It
    // starts at 1 because 0 stands for none.
    std::uint32_t next = 1;
    std::map<std::uint32_t, CZrDoc*> documents;
    std::map<std::uint32_t, InstrumentEntry> instruments;
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

}  // namespace

const char* FormatName(Format format) { return kNames[static_cast<int>(format)]; }

const std::string& FormatMime(Format format)
{
    // Built on the first call and kept for the rest of the run, so the returned references stay
    // valid.
    static const std::array<std::string, kFormatCount> mimes = [] {
        std::array<std::string, kFormatCount> m;
        for (int i = 0; i < kFormatCount; ++i)
            m[static_cast<std::size_t>(i)] = MimeFromName(kNames[i]);
        return m;
    }();
    return mimes[static_cast<std::size_t>(format)];
}

std::string MimeFromName(std::string_view name)
{
    std::string mime = "application/x-";
    for (char c : name)
        mime += c == ' ' ? '-' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return mime;
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

bool Reader::U32(std::uint32_t& value)
{
    // A failed read leaves both the value and the position alone. Comparing with Left() instead of
    // adding to the position also keeps a huge count from wrapping round in Bytes.
    if (Left() < 4)
        return false;
    value = GetU32(m_data + m_pos);
    m_pos += 4;
    return true;
}

bool Reader::Bytes(void* out, std::size_t count)
{
    if (Left() < count)
        return false;
    std::memcpy(out, m_data + m_pos, count);
    m_pos += count;
    return true;
}

void PutHead(std::vector<std::uint8_t>& out, const InstrumentHead& head)
{
    PutU32(out, head.source);
    PutU32(out, head.selector);
}

void PutHead(std::vector<std::uint8_t>& out, const SetHead& head)
{
    PutU32(out, head.source);
    PutU32(out, head.bank);
    PutU32(out, head.selector);
    PutU32(out, head.count);
}

std::vector<std::uint8_t> EncodeLink(const LinkPayload& link)
{
    std::vector<std::uint8_t> out;
    PutU32(out, link.source);
    PutU32(out, link.instrument);
    return out;
}

std::vector<std::uint8_t> EncodeIndex(const IndexPayload& index)
{
    std::vector<std::uint8_t> out;
    PutU32(out, index.index);
    PutU32(out, index.source);
    PutU32(out, index.rightButton);
    return out;
}

bool ReadHead(Reader& in, InstrumentHead& head) { return in.U32(head.source) && in.U32(head.selector); }

bool ReadHead(Reader& in, SetHead& head)
{
    // Reading stops at the first missing word, so after a false result the earlier fields may
    // already be overwritten.
    return in.U32(head.source) && in.U32(head.bank) && in.U32(head.selector) && in.U32(head.count);
}

bool DecodeLink(const std::vector<std::uint8_t>& block, LinkPayload& link)
{
    Reader in(block.data(), block.size());
    return in.U32(link.source) && in.U32(link.instrument);
}

bool DecodeIndex(const std::vector<std::uint8_t>& block, IndexPayload& index)
{
    Reader in(block.data(), block.size());
    return in.U32(index.index) && in.U32(index.source) && in.U32(index.rightButton);
}

void WriteFlatInstrument(const CVoxInstrument& instrument, std::vector<std::uint8_t>& out)
{
    // Copies the record's memory as it stands, so unlike the words of the heads these bytes follow
    // the host's layout and byte order.
    auto put = [&out](const auto& record) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
        out.insert(out.end(), bytes, bytes + sizeof record);
    };
    FlatInstrument fi{};
    instrument.ToFlatStructure(fi);
    put(fi);
    for (int r = 0; r < instrument.GetRegionCount(); ++r) {
        const CVoxRegion* region = instrument.GetRegion(r);
        FlatRegion fr{};
        region->ToFlatStructure(fr);
        put(fr);
        for (int c = 0; c < region->GetSubregionCount(); ++c) {
            FlatSubregion fs{};
            region->GetSubregion(c)->ToFlatStructure(fs);
            put(fs);
        }
    }
}

std::unique_ptr<CVoxInstrument> ReadFlatInstrument(Reader& in)
{
    FlatInstrument fi{};
    // The count comes from the clipboard, so it is bounded before it drives the loop.
    if (!in.Bytes(&fi, sizeof fi) || fi.regionCount > kMaxFlatRegions)
        return nullptr;
    auto instrument = std::make_unique<CVoxInstrument>();
    instrument->FromFlatStructure(fi);
    for (std::uint32_t r = 0; r < fi.regionCount; ++r) {
        FlatRegion fr{};
        if (!in.Bytes(&fr, sizeof fr) || fr.cellCount > kMaxFlatCells)
            return nullptr;
        auto region = std::make_unique<CVoxRegion>();
        region->FromFlatStructure(fr);
        for (std::uint32_t c = 0; c < fr.cellCount; ++c) {
            FlatSubregion fs{};
            if (!in.Bytes(&fs, sizeof fs))
                return nullptr;
            auto cell = std::make_unique<CVoxSubregion>();
            cell->FromFlatStructure(fs);
            // The cell stays owned here until the region accepts it; if refused, it is freed on
            // return along with the region and the unfinished instrument.
            if (!region->AddSubregion(cell.get()))
                return nullptr;
            static_cast<void>(cell.release());
        }
        instrument->AddRegion(region.release());
    }
    return instrument;
}

const InstanceToken& ProcessToken()
{
    static const InstanceToken token = [] {
        InstanceToken t{};
        std::size_t got = 0;
        while (got < t.size()) {
            // The call may deliver fewer bytes than asked or be interrupted by a signal, so the
            // loop continues from what it has until all 16 are filled.
            const ssize_t n = ::getrandom(t.data() + got, t.size() - got, 0);
            if (n > 0)
                got += static_cast<std::size_t>(n);
        }
        return t;
    }();
    return token;
}

std::vector<std::uint8_t> EncodeToken(const InstanceToken& token) { return {token.begin(), token.end()}; }

bool DecodeToken(const std::vector<std::uint8_t>& block, InstanceToken& token)
{
    if (block.size() != token.size())
        return false;
    std::memcpy(token.data(), block.data(), token.size());
    return true;
}

std::uint32_t RegisterDocument(CZrDoc* doc)
{
    // Registering a document again returns the serial it already has.
    if (const std::uint32_t known = DocumentSerial(doc))
        return known;
    Registry& reg = TheRegistry();
    const std::uint32_t serial = reg.next++;
    reg.documents[serial] = doc;
    return serial;
}

void UnregisterDocument(CZrDoc* doc)
{
    Registry& reg = TheRegistry();
    // Looked up before the erase, which would lose it. An unregistered document yields 0, which
    // matches no entry in either map.
    const std::uint32_t serial = DocumentSerial(doc);
    reg.documents.erase(serial);
    std::erase_if(reg.instruments, [serial](const auto& e) { return e.second.document == serial; });
}

std::uint32_t DocumentSerial(const CZrDoc* doc)
{
    if (!doc)
        return 0;
    for (const auto& [serial, d] : TheRegistry().documents)
        if (d == doc)
            return serial;
    return 0;
}

CZrDoc* FindDocument(std::uint32_t serial)
{
    const auto& docs = TheRegistry().documents;
    const auto it = docs.find(serial);
    return it == docs.end() ? nullptr : it->second;
}

std::uint32_t InstrumentSerial(CZrDoc* doc, const CVoxInstrument* instrument)
{
    const std::uint32_t document = DocumentSerial(doc);
    if (!document || !instrument)
        return 0;
    Registry& reg = TheRegistry();
    // Each call issues a fresh serial, even for the same instrument: a document registered first
    // gets 1, and two calls for one of its instruments give 2 and 3.
    const std::uint32_t serial = reg.next++;
    reg.instruments[serial] = {document, instrument, instrument->GetGuid()};
    return serial;
}

bool FindInstrument(std::uint32_t serial, CZrDoc*& doc, CVoxInstrument*& instrument)
{
    const auto& entries = TheRegistry().instruments;
    const auto it = entries.find(serial);
    if (it == entries.end())
        return false;
    CZrDoc* d = FindDocument(it->second.document);
    if (!d)
        return false;
    const CVoxFile& file = d->File();
    // Searches the document's current instruments, so a deleted one is simply not found. The
    // output arguments are set only on success.
    for (int i = 0; i < file.GetInstrumentCount(); ++i) {
        CVoxInstrument* inst = file.GetInstrument(i);
        if (inst == it->second.instrument && std::memcmp(&inst->GetGuid(), &it->second.guid, sizeof(GUID)) == 0) {
            doc = d;
            instrument = inst;
            return true;
        }
    }
    return false;
}

bool IsSameDocument(const InstanceToken& token, std::uint32_t source, const CZrDoc* doc)
{
    // Serials start at 1 in every process, so the token must match as well. The zero test keeps a
    // payload without a source from matching an unregistered document, whose serial is also 0.
    return token == ProcessToken() && source != 0 && source == DocumentSerial(doc);
}

}  // namespace orbiedit::clip
