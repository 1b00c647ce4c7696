/*
 * Holds the editor's start-up and bookkeeping logic as plain functions and two small state
 * classes. The arguments are parsed into values that match the fields of a HandOver, which is
 * packed to bytes for an already running editor and unpacked there. Settings pass between
 * EditorSettings and the current user's registry keys, and reads supply a default. ChannelSlots
 * expects SetPending before ClaimPendingSlot, or ResetPending when no frame came of it.
 * CommittedSpace keeps its sum and warning state between calls; SetFree only stores the free
 * space, so Check has to follow it.
 */
#include "editor/views/editor_shell.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>

#include "instfile/wave.h"
#include "platform/base/base.h"
#include "platform/registry/registry.h"

namespace orbiedit {
namespace {

// False for empty text, so a bare "-i" leaves the instrument index as it was.
bool AllDigits(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The first two characters after the switch letter as a decimal number (as atoi reads them).
int TwoDigitValue(const std::string& arg)
{
    // The caller has checked that something follows the letter. "-c123" gives 12, "-c1x" gives 1
    // and "-cx" gives 0.
    const std::string digits = arg.substr(2, 2);
    int value = 0;
    for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Works on the text alone: the file need not exist, "." and ".." are folded and links are not
// resolved. When the current folder cannot be had, the path comes back as given.
std::string Absolute(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

bool Flag(const char* key, const char* value, bool defaultValue)
{
    return orbi::reg::ReadDword(HKEY_CURRENT_USER, key, value, defaultValue ? 1 : 0) != 0;
}

int Int(const char* key, const char* value, int defaultValue)
{
    return static_cast<int>(orbi::reg::ReadDword(HKEY_CURRENT_USER, key, value, static_cast<DWORD>(defaultValue)));
}

orbi::reg::Value Dword(const char* name, DWORD value)
{
    orbi::reg::Value v;
    v.name = name;
    v.type = REG_DWORD;
    v.data.resize(sizeof value);
    std::memcpy(v.data.data(), &value, sizeof value);
    return v;
}

orbi::reg::Value String(const char* name, const std::string& text)
{
    orbi::reg::Value v;
    v.name = name;
    v.type = REG_SZ;
    v.data.assign(text.begin(), text.end());
    // The stored string data includes its terminating zero, as REG_SZ data does by convention.
    v.data.push_back(0);
    return v;
}

// Shifts rather than copying memory, so the bytes come out low byte first on any host: 0x801B is
// written as 1B 80 00 00.
void PutWord(std::string& out, std::uint32_t word)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((word >> (8 * i)) & 0xFF));
}

// The caller must make sure that four bytes exist at `at`. The step through unsigned char stops a
// byte of 0x80 or more from being sign-extended over the higher bytes.
std::uint32_t GetWord(const std::string& in, std::size_t at)
{
    std::uint32_t word = 0;
    for (int i = 0; i < 4; ++i)
        word |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return word;
}

// The format must hold exactly one floating-point conversion. A megabyte here is 1024 x 1024
// bytes, so 1572864 bytes show as 1.5.
std::string Megabytes(const char* format, std::uint64_t bytes)
{
    char text[64];
    std::snprintf(text, sizeof text, format, static_cast<double>(bytes) / 1048576.0);
    return text;
}

}  // namespace

// A repeated switch overrides the earlier one, while the first file name stays. Unknown letters
// are skipped without an error, and text after a plain flag is ignored, so "-dx" acts as "-d".
EditorCommandLine ParseEditorCommandLine(const std::vector<std::string>& args)
{
    EditorCommandLine line;
    for (const std::string& arg : args) {
        if (arg.empty())
            continue;
        if (arg == "--help") {
            line.help = true;
            continue;
        }
        if (arg[0] != '-') {
            if (line.file.empty())
                line.file = Absolute(arg);
            continue;
        }
        if (arg.size() < 2)
            continue;
        switch (arg[1]) {
        case 'c':
            // A bare "-c" keeps the channel already set, whereas "-c16" sets 0, because
            // out-of-range values fall to 0 and not to the nearest limit.
            if (arg.size() > 2)
                line.channel = ClampChannel(TwoDigitValue(arg));
            break;
        case 'p':
            if (arg.size() > 2)
                line.port = ClampPort(TwoDigitValue(arg));
            break;
        case 'i':
            // Eight characters leave at most six digits after "-i", so std::stoi cannot overflow.
            // A longer or non-numeric index is ignored and the earlier value stays.
            if (AllDigits(arg.substr(2)) && arg.size() <= 8)
                line.instrumentIndex = std::stoi(arg.substr(2));
            break;
        case 'd': line.download = true; break;
        case 'l': line.log = true; break;
        case 'r': line.fineStartOffset = true; break;
        case 's': line.noSplash = true; break;
        case 'v': line.verify = true; break;
        default: break;
        }
    }
    // Must come after the loop, since the file may follow "-d", and before the splash decision:
    // "-d" without a file still shows the splash screen.
    if (line.file.empty())
        line.download = false;
    line.splash = !(line.download || line.noSplash);
    return line;
}

std::string EditorHelpText()
{
    return "Usage: Orbiedit [switches] [file]\n"
           "Opens an instrument file (.orb, .dls, .sf2) in the running instrument editor, or starts it.\n"
           "  -cN   engine channel 0-15 of the file (other values: 0)\n"
           "  -pN   engine port 0-3 of the file (other values: 0)\n"
           "  -d    load the file into the engine once it is open\n"
           "  -iN   make instrument N of the file current\n"
           "  -l    write the instrument file library's chunk log\n"
           "  -r    show the fine sample start offset\n"
           "  -s    no splash screen\n"
           "  -v    verify the waves' CRCs when a file opens\n"
           "  --help  this text\n";
}

EditorSettings ReadEditorSettings()
{
    EditorSettings s;
    const char* p = kPreferencesKey;
    s.audioEditor = orbi::reg::ReadString(HKEY_CURRENT_USER, p, "AudioEditor", "");
    s.retuneOnDrag = Flag(p, "RetuneOnDrag", false);
    s.updateAfterEdit = Flag(p, "UpdateAfterEdit", false);
    s.updateAfterReplace = Flag(p, "UpdateAfterReplace", false);
    s.tempDir = orbi::reg::ReadString(HKEY_CURRENT_USER, p, "TempDir", "");
    s.warnOnReload = Flag(p, "WarnOnReload", true);
    s.warnOnFullSave = Flag(p, "WarnOnFullSave", true);
    // With no stored value the library's present octave is used, not the 0 that the structure
    // starts with.
    s.middleCOctave = Int(p, "MiddleCOctave", CVoxWave::GetMiddleCOctave());
    s.unityGuessMethod = Int(p, "UnityGuessMethod", 0);
    s.fileNameOverrides = Flag(p, "FileNameOverrides", false);
    s.unityNoteAdjust = Int(p, "UnityNoteAdjust", 0);
    s.defaultSplits = Int(p, "DefaultSplits", 0);
    s.defaultStereo = Flag(p, "DefaultStereo", false);
    s.intWaveNames = Flag(p, "IntWaveNames", false);
    const char* g = kGeneralKey;
    s.maximizeChildren = Flag(g, "MaximizeChildren", true);
    s.noQWarning = Flag(g, "NoQWarning", false);
    s.noCRCWarning = Flag(g, "NoCRCWarning", false);
    s.frameMaximized = Flag(g, "FrameMaximized", false);
    for (int i = 0; i < kRecentFileCount; ++i)
        s.recentFiles[static_cast<std::size_t>(i)] =
            orbi::reg::ReadString(HKEY_CURRENT_USER, kRecentFilesKey, "File" + std::to_string(i + 1), "");
    return s;
}

bool WriteEditorSettings(const EditorSettings& s)
{
    const auto b = [](bool v) { return static_cast<DWORD>(v ? 1 : 0); };
    const auto i = [](int v) { return static_cast<DWORD>(v); };
    const std::vector<orbi::reg::Value> preferences = {
        String("AudioEditor", s.audioEditor),
        Dword("RetuneOnDrag", b(s.retuneOnDrag)),
        Dword("UpdateAfterEdit", b(s.updateAfterEdit)),
        Dword("UpdateAfterReplace", b(s.updateAfterReplace)),
        String("TempDir", s.tempDir),
        Dword("WarnOnReload", b(s.warnOnReload)),
        Dword("WarnOnFullSave", b(s.warnOnFullSave)),
        Dword("MiddleCOctave", i(s.middleCOctave)),
        Dword("UnityGuessMethod", i(s.unityGuessMethod)),
        Dword("FileNameOverrides", b(s.fileNameOverrides)),
        Dword("UnityNoteAdjust", i(s.unityNoteAdjust)),
        Dword("DefaultSplits", i(s.defaultSplits)),
        Dword("DefaultStereo", b(s.defaultStereo)),
        Dword("IntWaveNames", b(s.intWaveNames)),
    };
    const std::vector<orbi::reg::Value> general = {
        Dword("MaximizeChildren", b(s.maximizeChildren)),
        Dword("NoQWarning", b(s.noQWarning)),
        Dword("NoCRCWarning", b(s.noCRCWarning)),
    };
    std::vector<orbi::reg::Value> recent;
    // Empty entries are skipped, so their registry values stay as they are; the number in the name
    // is the position in the list, not a count of what is written.
    for (int n = 0; n < kRecentFileCount; ++n)
        if (!s.recentFiles[static_cast<std::size_t>(n)].empty())
            recent.push_back(String(("File" + std::to_string(n + 1)).c_str(), s.recentFiles[static_cast<std::size_t>(n)]));
    bool ok = orbi::reg::WriteValues(HKEY_CURRENT_USER, kPreferencesKey, preferences);
    // The call stands before "&& ok" so that this group is written even when the one before it
    // failed; the result still reports that failure.
    ok = orbi::reg::WriteValues(HKEY_CURRENT_USER, kGeneralKey, general) && ok;
    if (!recent.empty())
        ok = orbi::reg::WriteValues(HKEY_CURRENT_USER, kRecentFilesKey, recent) && ok;
    return ok;
}

void AddRecentFile(EditorSettings& settings, const std::string& path)
{
    auto& files = settings.recentFiles;
    auto found = std::find(files.begin(), files.end(), path);
    // A new path takes over the last place, the oldest entry. With A B C D, adding C rotates the
    // first three to C A B D; adding E rotates all four to D A B C, and the assignment below then
    // replaces D with E.
    if (found == files.end())
        found = files.end() - 1;
    std::rotate(files.begin(), found, found + 1);
    files[0] = path;
}

std::string WorkspaceFolder()
{
    std::string folder = orbi::reg::ReadString(HKEY_CURRENT_USER, kWorkspaceKey, "ZRWrkSpcDefault", "");
    // Text that is too long is dropped whole, since a shortened path would name another folder.
    return folder.size() < 260 ? folder : std::string();
}

std::string TakeFileOpen()
{
    const std::string path = orbi::reg::ReadString(HKEY_CURRENT_USER, kGeneralKey, "FileOpen", "");
    // Clearing the value makes the request count once; nothing is written when there was none.
    if (!path.empty())
        orbi::reg::WriteString(HKEY_CURRENT_USER, kGeneralKey, "FileOpen", "");
    return path;
}

bool WriteFileOpen(const std::string& path)
{
    return orbi::reg::WriteString(HKEY_CURRENT_USER, kGeneralKey, "FileOpen", path);
}

// The five words fill the 20 head bytes, and their order must match the offsets in DecodeHandOver.
// An instrument index of -1 travels as 0xFFFFFFFF and is cast back to -1. The path length is not
// checked here: the receiver refuses more than kHandOverPathMax bytes.
std::string EncodeHandOver(const HandOver& request)
{
    std::string out;
    PutWord(out, kEditorOpenFileMessage);
    PutWord(out, static_cast<std::uint32_t>(request.channel));
    PutWord(out, static_cast<std::uint32_t>(request.port));
    PutWord(out, request.download ? 1u : 0u);
    PutWord(out, static_cast<std::uint32_t>(request.instrumentIndex));
    out += request.path;
    return out;
}

bool DecodeHandOver(const std::string& bytes, HandOver& request)
{
    // The size test comes first because GetWord does not check its range. Exactly 20 bytes is a
    // valid request with an empty path.
    if (bytes.size() < kHandOverHeadBytes || GetWord(bytes, 0) != kEditorOpenFileMessage)
        return false;
    const std::string path = bytes.substr(kHandOverHeadBytes);
    if (path.size() > kHandOverPathMax || path.find('\0') != std::string::npos)
        return false;
    // Filled in only after every check has passed, so a refused message leaves the caller's
    // request unchanged. Channel and port are passed on as sent, without clamping.
    request.channel = static_cast<int>(GetWord(bytes, 4));
    request.port = static_cast<int>(GetWord(bytes, 8));
    request.download = GetWord(bytes, 12) != 0;
    request.instrumentIndex = static_cast<int>(GetWord(bytes, 16));
    request.path = path;
    return true;
}

int ClampChannel(int channel) { return channel >= 0 && channel < kSlotChannels ? channel : 0; }
int ClampPort(int port) { return port >= 0 && port < kSlotPorts ? port : 0; }

void ChannelSlots::SetPending(int channel, int port)
{
    m_pendingChannel = ClampChannel(channel);
    m_pendingPort = ClampPort(port);
}

void ChannelSlots::ResetPending()
{
    m_pendingChannel = 0;
    m_pendingPort = 0;
    m_pendingDownload = false;
}

bool ChannelSlots::ClaimPendingSlot(Frame frame, int& channel, int& port)
{
    // Pending values are kept clamped, so the -1 and out-of-table cases of ClaimSlot do not arise
    // here; a failure means that another frame holds the slot, and the pending values then stay.
    const int c = m_pendingChannel, p = m_pendingPort;
    if (!ClaimSlot(frame, c, p))
        return false;
    channel = c;
    port = p;
    // The pending download flag is left alone, so it can still be read after the claim;
    // ResetPending clears it.
    m_pendingChannel = 0;
    m_pendingPort = 0;
    return true;
}

bool ChannelSlots::ClaimSlot(Frame frame, int channel, int port)
{
    // Tested before the range check, which would otherwise refuse -1. The port plays no part here.
    if (channel == -1) {
        ReleaseSlots(frame);
        return true;
    }
    if (channel < 0 || channel >= kSlotChannels || port < 0 || port >= kSlotPorts)
        return false;
    // Ports follow one another in blocks of 16: channel 5 on port 2 is entry 37.
    Frame& slot = m_slots[static_cast<std::size_t>(port * kSlotChannels + channel)];
    if (slot && slot != frame)
        return false;
    // Released only once the new slot is known to be obtainable, so a failed claim keeps the old
    // one. It must also precede the assignment, or it would clear the slot just taken.
    ReleaseSlots(frame);
    slot = frame;
    return true;
}

void ChannelSlots::ReleaseSlots(Frame frame)
{
    for (Frame& slot : m_slots)
        if (slot == frame)
            slot = nullptr;
}

ChannelSlots::Frame ChannelSlots::At(int channel, int port) const
{
    if (channel < 0 || channel >= kSlotChannels || port < 0 || port >= kSlotPorts)
        return nullptr;
    return m_slots[static_cast<std::size_t>(port * kSlotChannels + channel)];
}

bool ChannelSlots::SlotOf(Frame frame, int& channel, int& port) const
{
    // The test for a null frame is needed because free slots are null and would match it. Entry 37
    // gives back channel 5 and port 2.
    for (std::size_t i = 0; i < m_slots.size(); ++i)
        if (frame && m_slots[i] == frame) {
            channel = static_cast<int>(i) % kSlotChannels;
            port = static_cast<int>(i) / kSlotChannels;
            return true;
        }
    return false;
}

void CommittedSpace::SetFree(std::optional<std::uint64_t> bytes)
{
    m_freeKnown = bytes.has_value();
    m_freeBytes = bytes.value_or(0);
    // Keeps two views of the space. With 5 GiB free, m_free becomes kFreeUnknown while m_freeKnown
    // stays true and m_freeBytes holds the real number; only a failed query makes m_freeKnown
    // false.
    m_free = bytes && *bytes < kFreeUnknown ? static_cast<std::uint32_t>(*bytes) : kFreeUnknown;
}

bool CommittedSpace::Add(std::int64_t delta)
{
    // Taking away more than the sum would wrap the unsigned value round to a huge one, so it stops
    // at 0: 100 with a delta of -150 gives 0.
    if (delta < 0 && static_cast<std::uint64_t>(-delta) > m_committed)
        m_committed = 0;
    else
        m_committed = static_cast<std::uint64_t>(static_cast<std::int64_t>(m_committed) + delta);
    return Check();
}

bool CommittedSpace::Check()
{
    // The integer division comes first: 1050 bytes free give 10 x 95 = 950. Below 100 bytes the
    // limit is 0. As m_free tops out at 4294967295, the limit does not go above 4080218840.
    const std::uint64_t limit = static_cast<std::uint64_t>(m_free / 100) * 95;
    if (m_committed <= limit) {
        m_warned = false;
        return false;
    }
    // With the free space unknown, the warned flag stays unset, so the warning can still come once
    // a later query succeeds.
    if (m_warned || !m_freeKnown)
        return false;
    m_warned = true;
    return true;
}

std::string TempDirectoryText(const std::string& directory) { return "Temp directory: " + directory; }

std::string TempFreeText(const CommittedSpace& space)
{
    if (!space.FreeKnown())
        return "Temp free: <error>";
    // Uses the full byte count and not the capped Free(), so 5 GiB shows as 5120.0 MB.
    return Megabytes("Temp free: %.1f MB", space.FreeBytes());
}

std::string CommittedText(std::uint64_t bytes) { return Megabytes("Committed: %.1f MB", bytes); }

bool IsUsableTempDirectory(const std::string& directory)
{
    std::error_code ec;
    if (directory.empty() || !std::filesystem::is_directory(directory, ec))
        return false;
    // Links and ".." are resolved before the comparison, so a link that leads to the root is
    // refused as well.
    const std::filesystem::path canonical = std::filesystem::canonical(directory, ec);
    return !ec && canonical != canonical.root_path();
}

TutorialSearch FindTutorial(std::string& path, std::string& folder)
{
    bool anyCdrom = false;
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        const char root[] = {letter, ':', '\\', 0};
        if (GetDriveType(root) != DRIVE_CDROM)
            continue;
        // Set before the folder is opened, so a drive without a readable disc still ends in
        // NotFound rather than NoCdrom.
        anyCdrom = true;
        const std::string mount = orbi::DriveFolder(letter);
        DIR* dir = mount.empty() ? nullptr : ::opendir(mount.c_str());
        if (!dir)
            continue;
        std::string found;
        while (dirent* entry = ::readdir(dir)) {
            if (::strcasecmp(entry->d_name, kTutorialFile) == 0) {
                // Copies the name as the disc spells it, because the path must match that spelling
                // on a case-sensitive file system and the entry is not valid after closedir.
                found = entry->d_name;
                break;
            }
        }
        ::closedir(dir);
        if (!found.empty()) {
            folder = mount;
            path = orbi::PathJoin(mount, found);
            return TutorialSearch::Found;
        }
    }
    // Reached only without a match, with `path` and `folder` left unchanged.
    return anyCdrom ? TutorialSearch::NotFound : TutorialSearch::NoCdrom;
}

}  // namespace orbiedit
