/*
 * Loads, saves and copies the macro list and packs the fixed part of a macro into 72 bytes. On
 * disk a RIFF form "TMAC" holds a list "macl" with one "mac " list per macro; inside that, "info"
 * carries the packed fields and "data" the articulation written by the instrument library. Loading
 * walks these levels from the outside in and appends to the caller's list. Saving builds the same
 * nesting in a temporary file, which replaces the real one after every chunk has been closed.
 * Problems are shown to the user and also returned as false.
 */
#include "editor/document/macro_file.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "instfile/voxfile.h"
#include "platform/base/base.h"
#include "platform/riff/riff.h"

namespace orbiedit {
namespace {

constexpr FOURCC kTmac = mmioFOURCC('T', 'M', 'A', 'C');
constexpr FOURCC kMacl = mmioFOURCC('m', 'a', 'c', 'l');
constexpr FOURCC kMac = mmioFOURCC('m', 'a', 'c', ' ');
constexpr FOURCC kInfo = mmioFOURCC('i', 'n', 'f', 'o');
constexpr FOURCC kData = mmioFOURCC('d', 'a', 't', 'a');

void Tell(const std::string& text) { orbi::UserPrompt(text, "Orbiedit", MB_OK | MB_ICONEXCLAMATION); }

// Switches the library's chunk log off for one read.
class ChunkLogOff {
public:
    // The flag is static in the library and so shared by the whole program; the destructor puts
    // back the value found here on whatever way the scope is left.
    ChunkLogOff() : m_was(CVoxFile::m_bLogRequested) { CVoxFile::m_bLogRequested = 0; }
    ~ChunkLogOff() { CVoxFile::m_bLogRequested = m_was; }

private:
    int m_was;
};

// Fills one macro from the chunks inside its "mac " list. Chunks of other kinds are stepped over,
// and a missing chunk leaves its fields at their defaults.
void ReadMacro(HMMIO h, const MMCKINFO& list, CArtMacro& macro)
{
    MMCKINFO ck{};
    while (mmioDescend(h, &ck, &list, 0) == MMSYSERR_NOERROR) {
        if (ck.ckid == kInfo) {
            std::uint8_t bytes[kMacroInfoBytes] = {};
            // The size comes from the file, so it is capped to the buffer: a chunk of 200 bytes
            // gives 72, one of 70 gives 70.
            const LONG want = static_cast<LONG>(std::min<DWORD>(ck.cksize, kMacroInfoBytes));
            const LONG got = mmioRead(h, bytes, want);
            if (got > 0)
                DecodeMacroInfo(bytes, static_cast<std::size_t>(got), macro);
        } else if (ck.ckid == kData) {
            MMCKINFO art{};
            // The articulation sits in a chunk of its own inside "data", and Load is handed that
            // inner chunk already descended into.
            if (mmioDescend(h, &art, &ck, 0) == MMSYSERR_NOERROR) {
                ChunkLogOff off;
                macro.articulation.Load(h, &art);
            }
        }
        // Ascending moves to the end of the chunk however much of it was read, so a long "info" or
        // a failed Load does not shift the start of the next one.
        mmioAscend(h, &ck, 0);
        ck = MMCKINFO{};
    }
}

}  // namespace

MacroList CopyMacroList(const MacroList& list)
{
    MacroList copy;
    copy.reserve(list.size());
    for (const auto& macro : list)
        copy.push_back(std::make_unique<CArtMacro>(*macro));
    // The elements are unique pointers, so a plain vector copy would not compile; the new macros
    // share no CArtMacro object with the source list.
    return copy;
}

std::string CutUtf8(std::string_view name, std::size_t maxBytes)
{
    if (name.size() <= maxBytes)
        return std::string(name);
    // Here the name is longer than the limit, so name[end] exists. With a limit of 63 and a
    // two-byte character at 62 and 63, name[63] is a continuation byte, end drops to 62, and the
    // whole character goes.
    std::size_t end = maxBytes;
    // Back off continuation bytes (10xxxxxx) so the cut falls before a lead byte.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return std::string(name.substr(0, end));
}

void EncodeMacroInfo(const CArtMacro& macro, std::uint8_t out[kMacroInfoBytes])
{
    // Clearing first supplies the terminator of a short name and keeps stray stack bytes out of
    // the file.
    std::memset(out, 0, kMacroInfoBytes);
    const std::size_t n = std::min(macro.name.size(), kMacroInfoNameField);
    std::memcpy(out, macro.name.data(), n);
    orbi::riff::PutU32(out + 64, macro.includeMask);
    orbi::riff::PutU16(out + 68, macro.hotKey);
    orbi::riff::PutU16(out + 70, macro.modifiers);
}

void DecodeMacroInfo(const std::uint8_t* bytes, std::size_t size, CArtMacro& macro)
{
    const std::size_t field = std::min(size, kMacroInfoNameField);
    std::size_t length = 0;
    while (length < field && bytes[length] != 0)
        ++length;
    // A field of 64 bytes without a zero gives length 64, which the cut brings down to 63 or less.
    macro.name = CutUtf8(std::string_view(reinterpret_cast<const char*>(bytes), length), kMacroNameBytes);
    // Each field is taken only if it is there in full: 70 bytes set the mask and the hot key but
    // leave the modifiers alone.
    if (size >= 68)
        macro.includeMask = orbi::riff::GetU32(bytes + 64);
    if (size >= 70)
        macro.hotKey = orbi::riff::GetU16(bytes + 68);
    if (size >= 72)
        macro.modifiers = orbi::riff::GetU16(bytes + 70);
}

std::string MacroFilePath()
{
    const std::string home = orbi::HomeDirectory();
    if (home.empty())
        return {};
    const std::string path = orbi::PathJoin(home, kMacroFileName);
    struct stat st {};
    // lstat does not follow links, so even a link to nothing counts as present and is not replaced
    // by the seed.
    if (::lstat(path.c_str(), &st) == 0)
        return path;
    // Seeded once from a copy beside the program.
    const std::string seed = orbi::PathJoin(orbi::ModuleDirectory(), kMacroFileName);
    HMMIO in = mmioOpen(seed.c_str(), MMIO_READ);
    if (!in)
        return path;
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[4096];
    LONG got = 0;
    while ((got = mmioRead(in, buffer, sizeof buffer)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    mmioClose(in);
    // Zero means the end was reached and a negative count an error; a partly read seed is not
    // installed.
    if (got == 0)
        orbi::riff::ReplaceFileContents(path, bytes.data(), bytes.size());
    return path;
}

bool LoadMacros(const std::string& path, MacroList& list)
{
    struct stat st {};
    // Only a missing file counts as an empty list. Other stat failures go on to the open, which
    // reports them.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT)
        return true;
    HMMIO h = mmioOpen(path.c_str(), MMIO_READ);
    if (!h) {
        Tell("Error opening macro file " + path);
        return false;
    }
    MMCKINFO form{};
    form.fccType = kTmac;
    if (mmioDescend(h, &form, nullptr, MMIO_FINDRIFF) != MMSYSERR_NOERROR) {
        mmioClose(h);
        Tell(path + " exists but is not a Orbiedit macro file.");
        return false;
    }
    MMCKINFO macl{};
    macl.fccType = kMacl;
    if (mmioDescend(h, &macl, &form, MMIO_FINDLIST) != MMSYSERR_NOERROR) {
        mmioClose(h);
        Tell("Error reading macro file.");
        return false;
    }
    MMCKINFO mac{};
    mac.fccType = kMac;
    MMRESULT result = MMSYSERR_NOERROR;
    while ((result = mmioDescend(h, &mac, &macl, MMIO_FINDLIST)) == MMSYSERR_NOERROR) {
        auto macro = std::make_unique<CArtMacro>();
        ReadMacro(h, mac, *macro);
        list.push_back(std::move(macro));
        mmioAscend(h, &mac, 0);
        // Descending overwrites the structure with the chunk it found, so the search type has to
        // be set again for the next macro.
        mac = MMCKINFO{};
        mac.fccType = kMac;
    }
    mmioClose(h);
    // Running out of "mac " lists is the normal end of the loop. Another result means damage, yet
    // the macros read so far stay in the list.
    return result == MMIOERR_CHUNKNOTFOUND;
}

bool SaveMacros(const std::string& path, const MacroList& list)
{
    std::string temp;
    // OpenReplacement also fills in the temporary name, which the failure paths need for removing
    // the file.
    HMMIO h = orbi::riff::OpenReplacement(path, temp);
    if (!h) {
        Tell("Error opening macro file " + path);
        return false;
    }
    // The chunk helpers close the stream when they fail.
    const auto failed = [&](bool open) {
        // Pass false when the stream is already closed, as after a failed Save, or it would be
        // closed twice.
        if (open)
            mmioClose(h);
        ::unlink(temp.c_str());
        Tell("Error writing macro file " + path);
        return false;
    };
    MMCKINFO form{};
    form.fccType = kTmac;
    if (mmioCreateChunk(h, &form, MMIO_CREATERIFF) != MMSYSERR_NOERROR)
        return failed(true);
    MMCKINFO macl{};
    macl.fccType = kMacl;
    if (mmioCreateChunk(h, &macl, MMIO_CREATELIST) != MMSYSERR_NOERROR)
        return failed(true);
    for (const auto& macro : list) {
        MMCKINFO mac{};
        mac.fccType = kMac;
        if (mmioCreateChunk(h, &mac, MMIO_CREATELIST) != MMSYSERR_NOERROR)
            return failed(true);
        std::uint8_t info[kMacroInfoBytes];
        EncodeMacroInfo(*macro, info);
        MMCKINFO ck{};
        ck.ckid = kInfo;
        ck.cksize = kMacroInfoBytes;
        if (mmioCreateChunk(h, &ck, 0) != MMSYSERR_NOERROR ||
            mmioWrite(h, info, kMacroInfoBytes) != static_cast<LONG>(kMacroInfoBytes) ||
            mmioAscend(h, &ck, 0) != MMSYSERR_NOERROR)
            return failed(true);
        MMCKINFO data{};
        data.ckid = kData;
        if (mmioCreateChunk(h, &data, 0) != MMSYSERR_NOERROR)
            return failed(true);
        // A copy: Save clears the articulation's changed flag.
        CVoxSubregion art(macro->articulation);
        if (!art.Save(h))
            return failed(false);
        if (mmioAscend(h, &data, 0) != MMSYSERR_NOERROR || mmioAscend(h, &mac, 0) != MMSYSERR_NOERROR)
            return failed(true);
    }
    // Ascending settles a chunk's size in its header, so the inner list has to be closed before
    // the form around it.
    if (mmioAscend(h, &macl, 0) != MMSYSERR_NOERROR || mmioAscend(h, &form, 0) != MMSYSERR_NOERROR)
        return failed(true);
    // A file of the user's state: the owner's only.
    if (mmioClose(h) != MMSYSERR_NOERROR || !orbi::riff::ReplaceStateFile(temp, path)) {
        ::unlink(temp.c_str());
        Tell("Error closing macro file " + path);
        return false;
    }
    return true;
}

}  // namespace orbiedit
