/*
 * Turns faults found in the chunk structure of a file into sentences for the user, and works out
 * the true size of a pool chunk whose stored size is wrong. StrayLists walks the lists and reports
 * those of a type that does not belong where they stand. DescribeFault words one recorded fault,
 * and DamageMessage joins such sentences into one text. CorrectPoolSize hands a size to the file
 * handle only when the content bears it out. Functions that read through the handle for a caller
 * put its position back, so they can be called in the middle of a walk.
 */
#include "instfile/damage.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "instfile/chunkids.h"

using orbi::riff::GetU32;
using namespace vox::chunk;

namespace vox {

namespace {

constexpr std::int64_t kHeaderBytes = 8;

// Takes the lowest byte first, which is the order in the file, and shows bytes outside printable
// ASCII as "?", so that a damaged id cannot garble the message.
std::string FourCC(FOURCC id)
{
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((id >> (8 * i)) & 0xFF);
        s[static_cast<std::size_t>(i)] = c >= 0x20 && c < 0x7F ? c : '?';
    }
    return "\"" + s + "\"";
}

std::string Hex(std::int64_t offset)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(offset));
    return text;
}

// "instrument 4" for the 4th chunk of the instrument list, and so on; "" for lists that
// hold no numbered things.
std::string Numbered(const MMCKINFO& ck, int index)
{
    const char* what = nullptr;
    if (ck.ckid == FOURCC_LIST) {
        switch (ck.fccType) {
        case kIns:
            what = "instrument";
            break;
        case kRgn:
        case kRgn2:
            what = "region";
            break;
        case k3kxl:
            what = "cell";
            break;
        case kWave:
            what = "wave";
            break;
        default:
            break;
        }
    }
    // Indexes count from 0 and the text from 1, so index 3 in the instrument list reads
    // "instrument 4".
    return what ? std::string(what) + " " + std::to_string(index + 1) : std::string();
}

// Reads the chunk header at `at`; true when a whole header is there.
bool PeekHeader(HMMIO h, std::int64_t at, FOURCC& id, DWORD& size, FOURCC& type)
{
    BYTE b[12];
    // Eight bytes are enough, because a plain chunk with little or no data may end the file before
    // a list type could follow. The position is left moved.
    if (mmioSeek(h, at, SEEK_SET) != at || mmioRead(h, b, sizeof b) < 8)
        return false;
    id = GetU32(b);
    size = GetU32(b + 4);
    type = GetU32(b + 8);
    return true;
}

// The list types that stand inside a list of `type` in an Orb (or DLS) file, or in a
// SoundFont's form.
std::vector<FOURCC> ListsWithin(FOURCC type)
{
    // A type without a case gets an empty set, so any list found inside it is reported as stray.
    switch (type) {
    case kDls: return {kInfo, kLins, kWvpl, kDwpl, k3gri};
    case mmioFOURCC('s', 'f', 'b', 'k'): return {kInfo, mmioFOURCC('s', 'd', 't', 'a'), mmioFOURCC('p', 'd', 't', 'a')};
    case kLins: return {kIns};
    case kIns: return {kInfo, kLrgn, kLart, kLar2};
    case kLrgn: return {kRgn, kRgn2};
    case kRgn:
    case kRgn2: return {kLart, kLar2, k3prg, k3dnl};
    case k3prg: return {k3kxl};
    case k3gri: return {k3gnl};
    case kWvpl:
    case kDwpl: return {kWave};
    case kWave: return {kInfo, mmioFOURCC('a', 'd', 't', 'l')};  // as in a WAVE file
    default: return {};
    }
}

// Recurses into the allowed lists and reports the others without looking inside them. The position
// must be at the parent's first chunk on entry. where carries the path so far, such as "instrument
// 4, region 2".
void FindStrayLists(HMMIO h, const MMCKINFO& parent, const std::string& where, std::vector<std::string>& out)
{
    const std::vector<FOURCC> allowed = ListsWithin(parent.fccType);
    int index = 0;
    MMCKINFO ck{};
    while (mmioDescend(h, &ck, &parent, 0) == MMSYSERR_NOERROR) {
        if (ck.ckid == FOURCC_LIST) {
            if (std::find(allowed.begin(), allowed.end(), ck.fccType) != allowed.end()) {
                const std::string n = Numbered(ck, index);
                // A list that has no number, such as the instrument list itself, adds nothing to
                // the path; the comma appears only between two non-empty parts.
                FindStrayLists(h, ck, n.empty() || where.empty() ? where + n : where + ", " + n, out);
            } else {
                std::string text = (where.empty() ? std::string() : "In " + where + ", ") + "the list " +
                                   FourCC(ck.fccType) + " at offset " +
                                   Hex(static_cast<std::int64_t>(ck.dwDataOffset) - kHeaderBytes) + ", in " +
                                   (parent.ckid == FOURCC_RIFF ? "the form " : "the list ") + FourCC(parent.fccType) +
                                   ", is of no kind that belongs there; what it holds was not read";
                text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
                out.push_back(text);
            }
        }
        // Leaves the chunk from wherever the recursion stopped, so that the next descend starts at
        // its sibling.
        mmioAscend(h, &ck, 0);
        ck = MMCKINFO{};
        // Plain chunks count too, so a number is the place among all chunks of the parent, not
        // just among its lists.
        ++index;
    }
}

}  // namespace

std::vector<std::string> StrayLists(HMMIO h, const MMCKINFO& form)
{
    const std::int64_t pos = mmioSeek(h, 0, SEEK_CUR);
    // Skips the four bytes of the form type, which come before the first chunk.
    mmioSeek(h, static_cast<std::int64_t>(form.dwDataOffset) + 4, SEEK_SET);
    std::vector<std::string> found;
    FindStrayLists(h, form, "", found);
    mmioSeek(h, pos, SEEK_SET);
    return found;
}

std::string ChunkName(FOURCC id, FOURCC type)
{
    if (id == FOURCC_LIST)
        return "the list " + FourCC(type);
    if (id == FOURCC_RIFF)
        return "the form " + FourCC(type);
    return "the chunk " + FourCC(id);
}

// Builds the sentence without its full stop, which DamageMessage adds. f.within lists the
// enclosing chunks from the outermost inwards and must not be empty; with one entry the fault lies
// directly in the form.
std::string DescribeFault(const MMFAULT& f)
{
    // Where: the numbered things it lies in, the outermost first.
    std::string where;
    // Starts at 1 because entry 0 is the form, which has no number.
    for (std::size_t i = 1; i < f.within.size(); ++i) {
        const std::string n = Numbered(f.within[i].ck, f.within[i].index);
        if (!n.empty())
            where += (where.empty() ? "" : ", ") + n;
    }
    const MMCKINFO& parent = f.within.back().ck;
    const std::string parentName = f.within.size() == 1 ? std::string("the file") : "its list " + FourCC(parent.fccType);
    std::string text = where.empty() ? std::string() : "In " + where + ", ";
    // Capitalizes only when nothing stands before it; after "In instrument 4, " the sentence goes
    // on in lower case.
    auto start = [&](std::string s) {
        if (text.empty() && !s.empty())
            s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
        text += s;
    };
    if (f.kind == MMFAULT_STRAY) {
        start((f.within.size() == 1 ? std::string("the form ") + FourCC(parent.fccType)
                                    : "the list " + FourCC(parent.fccType)) +
              " ends at offset " + Hex(f.offset) + " with " + std::to_string(f.limit - f.offset) +
              " bytes that are no chunk");
        return text;
    }
    // A damaged chunk that is itself a numbered thing is named by its number, with id and offset
    // in brackets; its parents are already in the opening words.
    const std::string self = Numbered(MMCKINFO{f.ckid, f.cksize, f.fccType, 0, 0}, f.index);
    const std::string chunk = ChunkName(f.ckid, f.fccType) + " at offset " + Hex(f.offset);
    start(self.empty() ? chunk : self + " (" + chunk + ")");
    switch (f.kind) {
    case MMFAULT_SHORTLIST:
        text += " is too short to hold its list type (it says " + std::to_string(f.cksize) + " bytes)";
        break;
    case MMFAULT_CUT:
        // The bytes present exclude the 8-byte header: a chunk at offset 100 in a file that ends
        // at 150 has 150 - 100 - 8 = 42.
        text += " is cut by the end of the file (it says " + std::to_string(f.cksize) + " bytes, " +
                std::to_string(f.limit - f.offset - kHeaderBytes) + " are there)";
        break;
    case MMFAULT_TOODEEP:
        text += " lies deeper in lists than any file of this kind";
        break;
    default:
        text += " runs past the end of " + parentName + " (it says " + std::to_string(f.cksize) + " bytes, " +
                std::to_string(std::max<std::int64_t>(f.limit - f.offset - kHeaderBytes, 0)) +
                " are left there)";
        break;
    }
    return text;
}

std::string DamageMessage(const std::vector<std::string>& sentences)
{
    std::string text = kDamagedFile;
    for (const std::string& s : sentences)
        if (!s.empty())
            text += "  " + s + ".";
    return text;
}

// Returns a sentence about the correction, or an empty string when nothing was changed. It looks
// for a suspect pool, derives the size from the content, and accepts it only if it fits the form
// and differs from the stored one.
std::string CorrectPoolSize(HMMIO h, const MMCKINFO& form, const MMFAULT& f)
{
    // Pools are looked for only directly in the form, so a fault deeper down is not theirs; a file
    // that is cut short lacks the content to measure.
    if (f.within.size() != 1 || f.kind == MMFAULT_CUT || f.kind == MMFAULT_TOODEEP)
        return {};
    auto isPool = [](FOURCC id, FOURCC type) {
        return id == kPtbl || (id == FOURCC_LIST && (type == kWvpl || type == kDwpl));
    };
    const std::int64_t pos = mmioSeek(h, 0, SEEK_CUR);
    // The suspect: the damaged chunk itself, or the chunk right before the damaged place
    // (a size too small lands the walk inside it, on bytes that are no chunk).
    std::int64_t at = -1;
    FOURCC id = 0, type = 0;
    DWORD stored = 0;
    if (isPool(f.ckid, f.fccType)) {
        at = f.offset;
        id = f.ckid;
        type = f.fccType;
        stored = f.cksize;
    } else {
        // Walks the form's chunks again from the start, keeping the last one that could be
        // entered.
        mmioSeek(h, static_cast<std::int64_t>(form.dwDataOffset) + 4, SEEK_SET);
        MMCKINFO ck{}, previous{};
        while (mmioDescend(h, &ck, &form, 0) == MMSYSERR_NOERROR) {
            mmioAscend(h, &ck, 0);
            previous = ck;
            ck = MMCKINFO{};
        }
        // The walk must have stopped exactly at the reported fault; otherwise the previous chunk
        // is not the one that led there.
        if (mmioSeek(h, 0, SEEK_CUR) == f.offset && isPool(previous.ckid, previous.fccType)) {
            at = static_cast<std::int64_t>(previous.dwDataOffset) - kHeaderBytes;
            id = previous.ckid;
            type = previous.fccType;
            stored = previous.cksize;
        }
    }
    const std::int64_t formEnd = static_cast<std::int64_t>(form.dwDataOffset) + form.cksize;
    const std::int64_t data = at + kHeaderBytes;
    std::int64_t size = -1;
    // Without a suspect the size stays -1, which the test at the end turns into an empty result.
    if (at < 0) {
    } else if (id == kPtbl) {
        // The table's own header size and count; a sound chunk (or the form's end) must
        // follow where they say it ends.
        BYTE b[8];
        if (mmioSeek(h, data, SEEK_SET) == data && mmioRead(h, b, sizeof b) == static_cast<LONG>(sizeof b)) {
            const std::int64_t header = GetU32(b);
            const std::int64_t count = GetU32(b + 4);
            // A header of 8 bytes with 3 entries of 4 bytes gives 8 + 12 = 20. Working in 64 bits
            // keeps a huge count from wrapping into a plausible size.
            const std::int64_t candidate = header >= 8 ? header + 4 * count : -1;
            // Rounded up to even, since the next chunk starts after a pad byte when the size is
            // odd.
            const std::int64_t next = data + candidate + (candidate & 1);
            FOURCC nextId = 0, nextType = 0;
            DWORD nextSize = 0;
            // The count alone is not believed: the table must fit, and then either the form ends
            // or a chunk follows that fits in it as well.
            if (candidate >= 8 && data + candidate <= formEnd &&
                (next >= formEnd || (PeekHeader(h, next, nextId, nextSize, nextType) &&
                                     next + kHeaderBytes + nextSize <= formEnd)))
                size = candidate;
        }
    } else {
        // Its waves, each whole inside the form, up to the first chunk that is no wave.
        std::int64_t next = data + 4;
        FOURCC waveId = 0, waveType = 0;
        DWORD waveSize = 0;
        while (next + kHeaderBytes <= formEnd && PeekHeader(h, next, waveId, waveSize, waveType) &&
               waveId == FOURCC_LIST && waveType == kWave && next + kHeaderBytes + waveSize <= formEnd)
            next += kHeaderBytes + waveSize + (waveSize & 1);
        size = std::min(next, formEnd) - data;  // the last wave's pad byte may be missing
    }
    mmioSeek(h, pos, SEEK_SET);
    // A size the check would refuse again is no correction: a list needs room for its
    // type, and a last wave's pad byte may lie past the form.
    if (size < 0 || data + size > formEnd || size > 0xFFFFFFFFll || size == stored)
        return {};
    // Reached only with a size that fits the form and 32 bits and is not the stored one, so a
    // repeated call cannot report a change that changes nothing.
    mmioCorrectSize(h, at, static_cast<DWORD>(size));
    return "The size of " + ChunkName(id, type) + " was wrong (it said " + std::to_string(stored) +
           " bytes); it was read as " + std::to_string(size) + " bytes, where its content ends";
}

}  // namespace vox
