// The instrument editor's clipboard: its eight formats and their payloads (little-endian
// u32 words, then flat instrument records), the identities of the documents and
// instruments they name, and the bounded reader every payload goes through.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "instfile/vox.h"

class CZrDoc;

namespace orbiedit::clip {

enum class Format : int {
    Instrument = 0,
    InstrumentSet,
    InstrumentLink,
    InstrumentBank,
    RegionSet,
    WaveIndex,
    WavegroupIndex,
    Waveset,
};
inline constexpr int kFormatCount = 8;

// The format's registered name ("Corvane instrument") and its MIME type
// ("application/x-corvane-instrument").
const char* FormatName(Format format);
const std::string& FormatMime(Format format);
// "Corvane instrument set" -> "application/x-corvane-instrument-set".
std::string MimeFromName(std::string_view name);
// The companion type every payload of this process travels with: the writer's token.
inline constexpr char kInstanceMime[] = "application/x-corvane-instance";

// Wave-file selector of the payloads: waves embedded in clipboard file 1, or temporary
// wave files listed in clipboard file 2.
inline constexpr std::uint32_t kSelectorFile1 = 1;
inline constexpr std::uint32_t kSelectorFile2 = 0;
inline constexpr std::uint32_t kNoBank = 0xFFFFFFFF;

// Limits of what a reader accepts.
inline constexpr std::uint32_t kMaxFlatRegions = 128;
inline constexpr std::uint32_t kMaxFlatCells = kRegionMaxCells;
inline constexpr std::uint32_t kMaxFlatInstruments = 16384 * 128;

// --- Bytes -------------------------------------------------------------------------------
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value);

// Reads a block front to back; every read fails once the block has too few bytes left.
class Reader {
public:
    Reader(const void* data, std::size_t size) : m_data(static_cast<const std::uint8_t*>(data)), m_size(size) {}
    bool U32(std::uint32_t& value);
    bool Bytes(void* out, std::size_t count);
    std::size_t Left() const { return m_size - m_pos; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// --- Payload heads ---------------------------------------------------------------------
// "Corvane instrument", "Corvane region set", "Corvane waveset": 8 bytes.
struct InstrumentHead {
    std::uint32_t source = 0;
    std::uint32_t selector = kSelectorFile1;
};
// "Corvane instrument set", "Corvane instrument bank": 16 bytes.
struct SetHead {
    std::uint32_t source = 0;
    std::uint32_t bank = kNoBank;
    std::uint32_t selector = kSelectorFile1;
    std::uint32_t count = 0;
};
// "Corvane instrument link": 8 bytes.
struct LinkPayload {
    std::uint32_t source = 0;
    std::uint32_t instrument = 0;
};
// "Corvane wave index", "Corvane wavegroup index": 12 bytes.
struct IndexPayload {
    std::uint32_t index = 0;
    std::uint32_t source = 0;
    std::uint32_t rightButton = 0;
};
inline constexpr std::size_t kInstrumentHeadBytes = 8;
inline constexpr std::size_t kSetHeadBytes = 16;
inline constexpr std::size_t kLinkBytes = 8;
inline constexpr std::size_t kIndexBytes = 12;

void PutHead(std::vector<std::uint8_t>& out, const InstrumentHead& head);
void PutHead(std::vector<std::uint8_t>& out, const SetHead& head);
std::vector<std::uint8_t> EncodeLink(const LinkPayload& link);
std::vector<std::uint8_t> EncodeIndex(const IndexPayload& index);
bool ReadHead(Reader& in, InstrumentHead& head);
bool ReadHead(Reader& in, SetHead& head);
bool DecodeLink(const std::vector<std::uint8_t>& block, LinkPayload& link);
bool DecodeIndex(const std::vector<std::uint8_t>& block, IndexPayload& index);

// --- Flat instrument records -------------------------------------------------------------
// One FlatInstrument, then per region a FlatRegion followed by a FlatSubregion per cell.
void WriteFlatInstrument(const CVoxInstrument& instrument, std::vector<std::uint8_t>& out);
// A new instrument of no file; null when the records are short or their counts exceed
// 128 regions or 32 cells.
std::unique_ptr<CVoxInstrument> ReadFlatInstrument(Reader& in);

// --- Identities ------------------------------------------------------------------------
using InstanceToken = std::array<std::uint8_t, 16>;
// This process's random token, drawn once.
const InstanceToken& ProcessToken();
std::vector<std::uint8_t> EncodeToken(const InstanceToken& token);
bool DecodeToken(const std::vector<std::uint8_t>& block, InstanceToken& token);

// The open documents by per-process serial (never reused; 0 is none).
std::uint32_t RegisterDocument(CZrDoc* doc);
void UnregisterDocument(CZrDoc* doc);
std::uint32_t DocumentSerial(const CZrDoc* doc);
CZrDoc* FindDocument(std::uint32_t serial);
// A new serial for an instrument of a registered document (0 when the document is not
// registered); it resolves while the instrument, with the same GUID, is still in that
// document's file.
std::uint32_t InstrumentSerial(CZrDoc* doc, const CVoxInstrument* instrument);
// The document and instrument of a link from this process; false otherwise.
bool FindInstrument(std::uint32_t serial, CZrDoc*& doc, CVoxInstrument*& instrument);
// The payload came from `doc` itself: this process's token and `doc`'s serial.
bool IsSameDocument(const InstanceToken& token, std::uint32_t source, const CZrDoc* doc);

}  // namespace orbiedit::clip
