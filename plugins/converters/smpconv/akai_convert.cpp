/*
 * Converts Akai programs into RIFF wave files and Orb instrument files. RunConversion has the
 * reader build a chain of programs, ConvertPrograms walks it, and for each program ConvertProgram
 * goes through keygroups and zones, turning each matching new sample into a mono wave and merging
 * neighbouring left and right halves. Once the waves of a file exist, WriteInstrumentFile hands
 * the chain to the DLS writer. The list m_samples ties the steps together: ConvertSample fills its
 * last entry, later zones search it to avoid repeated work, and cleanup deletes the waves it
 * names. Error texts are stored in the reader while result codes travel up.
 */
#include "plugins/converters/smpconv/akai_convert.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "enginectl/kx_file.h"
#include "instfile/chunkids.h"
#include "instfile/riffchunks.h"
#include "platform/registry/registry.h"
#include "platform/riff/riff.h"
#include "plugins/converters/smpconv/dls_writer.h"

namespace orbi::smpconv {
namespace {

using orbi::riff::GetU32;
using orbi::riff::PutU16;
using orbi::riff::PutU32;
using vox::chunk::k3gix;
using vox::chunk::kData;
using vox::chunk::kFmt;
using vox::chunk::kSmpl;
using vox::chunk::kWaveForm;

constexpr DWORD kFmtBytes = 16;
constexpr DWORD kSmplBytes = 60;
constexpr int kInamBytes = 64;
// An even size, so a block read during a merge never splits a 16-bit word.
constexpr DWORD kMergeReadBytes = 20480;
constexpr DWORD kNoLoopType = 0xEFBEADDE;
constexpr DWORD kRunBlocks = 8;  // 64 KB per read, what every adapter takes  // bytes DE AD BE EF
constexpr char kWriteFailed[] = "Can't write to file (disk full?)";

// Used when the caller passes no progress object, so the conversion code can report without null
// checks. Its Cancelled gives false, so such a run is not stopped by the user.
class NullProgress final : public ConversionProgress {
public:
    void SetText(int, const std::string&) override {}
    void CreateBars() override {}
    void RemoveBars() override {}
    void SetRange(ProgressBar, int) override {}
    void SetPos(ProgressBar, int) override {}
    void Step(ProgressBar) override {}
    bool Cancelled() override { return false; }
    void PumpEvents() override {}
};
NullProgress g_noProgress;

// The attribute lets the compiler check the arguments against the format string, as it does for
// printf.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    // Text longer than 511 characters is cut off rather than overflowing the buffer, so a message
    // with a very long path may lose its end.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

bool FolderExists(const std::string& path)
{
    // lstat does not follow a symbolic link, so a link to a folder does not count as a folder.
    // CreateSubfolder then tries mkdir on that name, which fails because the name exists.
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The parts of a mono wave file this conversion wrote.
struct WaveParts {
    BYTE fmt[kFmtBytes] = {};
    bool hasFmt = false;
    // Holds only the position and size of the samples. The merge seeks there and reads them in
    // pieces instead of keeping a whole wave in memory.
    MMCKINFO data{};
    bool hasData = false;
    BYTE smpl[kSmplBytes] = {};
    bool hasSmpl = false;
    BYTE group[4] = {};
    bool hasGroup = false;
};

// Walks the chunks inside the RIFF form in whatever order they come, copying the small ones and
// noting where the data lies. It succeeds only with both fmt and data; smpl and group are
// optional. The stream is left past the chunks, so a caller has to seek before reading samples.
bool ReadWaveParts(HMMIO h, WaveParts& parts)
{
    MMCKINFO form{};
    form.fccType = kWaveForm;
    if (mmioDescend(h, &form, nullptr, MMIO_FINDRIFF) != MMSYSERR_NOERROR)
        return false;
    MMCKINFO ck{};
    while (mmioDescend(h, &ck, &form, 0) == MMSYSERR_NOERROR) {
        if (ck.ckid == kFmt) {
            // A chunk that does not yield its full size leaves the flag false, so a partly filled
            // buffer is not used.
            parts.hasFmt = RiffReadChunkData(h, parts.fmt, kFmtBytes, ck.cksize) == kFmtBytes;
        } else if (ck.ckid == kData) {
            parts.data = ck;
            parts.hasData = true;
        } else if (ck.ckid == kSmpl) {
            parts.hasSmpl = RiffReadChunkData(h, parts.smpl, kSmplBytes, ck.cksize) == kSmplBytes;
        } else if (ck.ckid == k3gix) {
            parts.hasGroup = RiffReadChunkData(h, parts.group, 4, ck.cksize) == 4;
        }
        // Moves to the end of the chunk however much of it was read, which is what makes skipping
        // data and unknown chunks work.
        mmioAscend(h, &ck, 0);
        ck = MMCKINFO{};
    }
    return parts.hasFmt && parts.hasData;
}

}  // namespace

// --- Names and folders ----------------------------------------------------------------------

std::string SafeFileName(const std::string& name)
{
    // An empty name also counts here, because nothing is found and npos comes back. It has to be
    // tested first, since front() on an empty string is undefined. Results: "" becomes "_", ".."
    // becomes "_.." and ".abc" becomes "_.abc", so no name yields a hidden file or a parent
    // folder.
    const bool onlyDotsAndBlanks = name.find_first_not_of(". ") == std::string::npos;
    if (onlyDotsAndBlanks || name.front() == '.')
        return "_" + name;
    return name;
}

void COutputFolder::SetBase(const std::string& base)
{
    m_base = base;
    // Stops at one character so that the root folder "/" survives; "/out//" becomes "/out".
    while (m_base.size() > 1 && m_base.back() == '/')
        m_base.pop_back();
    m_current = m_base;
}

void COutputFolder::SetSubfolderMode(bool on)
{
    // Switching the mode on leaves the current folder alone until CreateSubfolder is called, while
    // switching it off returns to the base at once.
    m_subfolders = on;
    if (!on)
        m_current = m_base;
}

// Keeps the base folder but drops the subfolder mode, so the next run writes straight into the
// base.
void COutputFolder::Reset()
{
    SetBase(m_base);
    m_subfolders = false;
}

// With the mode off this succeeds without touching the disk. With it on, an existing folder is
// reused, and the current folder changes only after the new one is known to exist, so a failure
// leaves the old one in force.
bool COutputFolder::CreateSubfolder(const std::string& name)
{
    if (!m_subfolders) {
        m_current = m_base;
        return true;
    }
    const std::string folder = PathJoin(m_base, SafeFileName(name));
    if (!FolderExists(folder) && ::mkdir(folder.c_str(), 0777) != 0)
        return false;
    m_current = folder;
    return true;
}

bool IsOutputDrive(const std::string& folder)
{
    // A path without a drive letter is refused. The drive type is asked for the root, such as C:\,
    // and not for the folder itself.
    const char letter = LetterOfPath(folder);
    if (!letter)
        return false;
    const char root[] = {letter, ':', '\\', '\0'};
    const UINT type = GetDriveType(root);
    return type == DRIVE_REMOVABLE || type == DRIVE_FIXED || type == DRIVE_REMOTE;
}

bool BrowseForOutputFolder(COutputFolder& folder, const std::string& title, std::string& result, const char* given,
                           FolderBrowser* browser)
{
    // A non-null given path bypasses the browser. An empty string also counts as given: the base
    // stays as it was, the result is empty and the call still succeeds.
    if (given) {
        if (*given)
            folder.SetBase(given);
        result = given;
        return true;
    }
    std::string chosen;
    // Without a browser, or when it reports no choice, neither the folder nor the result changes.
    if (!browser || !browser->Browse(title, folder.LastChosen(), IsOutputDrive, chosen))
        return false;
    folder.SetLastChosen(chosen);
    folder.SetBase(chosen);
    result = chosen;
    return true;
}

// --- Tuning, extent, stereo names -------------------------------------------------------------

SampleTuning ComputeTuning(const BYTE* program, const BYTE* keygroup, unsigned zone, const BYTE* sample)
{
    using namespace akai;
    const BYTE* z = keygroup + kKgZones + zone * kZoneBytes;
    // No rate correction: the engine plays a wave at the rate of its fmt chunk.
    const int fraction = program[kProgTuneFine] + keygroup[kKgTuneFine] + z[kZoneTuneFine] + sample[kSmpTuneFine];
    const int semitones = AkaiSigned(z[kZoneTuneSemi]) + AkaiSigned(keygroup[kKgTuneSemi]) +
                          AkaiSigned(program[kProgTuneSemi]) + AkaiSigned(sample[kSmpTuneSemi]);
    // The factor 0.390625 is 100/256 and turns the sum into cents, rounded to the nearest. A
    // fraction sum of 128 and one semitone give 50 + 100 = 150 cents.
    int t = static_cast<int>(std::floor(fraction * 0.390625 + 0.5)) + 100 * semitones;
    int note = sample[kSmpPitch];
    // Moves whole semitones into the note so that the rest lies in -49..50. 150 cents give k = 1,
    // the note one lower and 50 left; 51 gives k = 1 and -49; -50 gives k = 1, the note one higher
    // and 50. The note goes down when the pitch goes up, because a lower unity note makes a key
    // play higher.
    if (t > 50) {
        const int k = (t + 49) / 100;
        note -= k;
        t -= 100 * k;
    } else if (t < -49) {
        const int k = (50 - t) / 100;
        note += k;
        t += 100 * k;
    }
    // For constant pitch the unity note becomes 60 and its distance goes into the cents, so key 60
    // sounds as it did before. Note 48 with 10 cents becomes note 60 with 1,210 cents, which means
    // the tuning may lie outside -49..50 here.
    if (keygroup[kKgConstPitch + zone]) {
        t += (60 - note) * 100;
        note = 60;
    }
    return {note, t};
}

// The zone's playback byte decides first: 1 and 2 force a loop, 3 and 4 forbid one. With other
// values the sample decides, and it loops only with a non-zero hold value and a play type of 0 or
// 1.
bool SampleLoops(const BYTE* zone, const BYTE* sample)
{
    switch (zone[akai::kZonePlayback]) {
    case 1:
    case 2:
        return true;
    case 3:
    case 4:
        return false;
    default:
        if (AkaiLe16(sample + akai::kSmpLoopHold) == 0)
            return false;
        return sample[akai::kSmpPlayType] <= 1;
    }
}

// Works out which words to write and where the loop lies, with inclusive ends counted in words
// from the start of the sample data. The result stays not ok when there are no words or the start
// lies past the end, and the caller has to check that before using the other fields.
SampleExtent ComputeExtent(const BYTE* sample, DWORD held, bool loops)
{
    using namespace akai;
    SampleExtent e;
    // The length in the header is not taken on its word: it is limited to what the file can hold,
    // so later reads stay within the file.
    const DWORD words = std::min(AkaiLe32(sample + kSmpLength), held);
    if (words == 0)
        return e;
    const DWORD loopLength = AkaiLe32(sample + kSmpLoopLength);
    // The loop end is rounded down to a multiple of 64, and the start is counted back from it in
    // 64-bit signed arithmetic so that a long loop cannot wrap below zero. Position 1,000 with
    // length 100 gives end 960 and start 861.
    DWORD loopEnd = AkaiLe32(sample + kSmpLoopAt) / 64 * 64;
    std::int64_t loopStart = std::max<std::int64_t>(0, std::int64_t{loopEnd} - loopLength + 1);
    const DWORD endMarker = AkaiLe32(sample + kSmpEnd);
    e.end = endMarker >= words ? words - 1 : endMarker;
    // A loop that runs past the last word is moved back as a whole, which keeps its length unless
    // it hits zero. With the end at 900, the loop 861..960 becomes 801..900.
    if (loopEnd > e.end) {
        const DWORD diff = loopEnd - e.end;
        loopEnd -= diff;
        loopStart = std::max<std::int64_t>(0, loopStart - diff);
    }
    // A loop needs a length the words before its end can hold.
    e.loops = loops && loopLength >= 1 && loopLength <= std::uint64_t{loopEnd} + 1;
    e.start = AkaiLe32(sample + kSmpStart);
    if (e.start > e.end)
        return e;
    // The written range is extended back to take in the whole loop. Otherwise the loop start,
    // stored relative to the first written word, would come out negative and wrap.
    if (e.loops && loopStart < e.start)
        e.start = static_cast<DWORD>(loopStart);
    e.loopStart = static_cast<DWORD>(loopStart);
    e.loopEnd = loopEnd;
    e.ok = true;
    return e;
}

// The last L or R in the first name, whichever comes later, is taken as the side letter, and the
// second name must have the opposite letter at the same position. "PIANO-L" and "PIANO-R" pair up
// in either order.
bool IsStereoPair(const std::string& a, const std::string& b)
{
    const auto pL = a.rfind('L'), pR = a.rfind('R');
    const auto npos = std::string::npos;
    if (pL != npos && (pR == npos || pL > pR))
        return pL < b.size() && b[pL] == 'R';
    if (pR != npos && (pL == npos || pR > pL))
        return pR < b.size() && b[pR] == 'L';
    return false;
}

// Both halves give the same name: "PIANO-L" and "PIANO-R" become "PIANO-LR". IsSampleConverted
// relies on this to find a merged pair from either half. Text after the side letter is dropped,
// and a name without L or R comes back unchanged.
std::string MakeStereoName(const std::string& a)
{
    const auto pL = a.rfind('L'), pR = a.rfind('R');
    const auto npos = std::string::npos;
    if (pL != npos && (pR == npos || pL > pR))
        return a.substr(0, pL + 1) + "R";
    if (pR != npos && (pL == npos || pR > pL))
        return a.substr(0, pR) + "LR";
    return a;
}

// --- The converter ----------------------------------------------------------------------------

CAkaiConverter::CAkaiConverter(CAkaiReader& reader, CAspiDevice* device)
    : m_reader(reader), m_device(device), m_writer(new CDlsInstrumentWriter(*this))
{
    // The merge setting is read once and defaults to on, so a change in the registry takes effect
    // with the next converter object.
    m_mergeLR = orbi::reg::ReadDword(HKEY_CURRENT_USER, orbi::conv::kSettingsKey, kMergeSetting, 1) != 0;
}

CAkaiConverter::~CAkaiConverter()
{
    m_created.clear();
    delete m_writer;
}

ConversionProgress& CAkaiConverter::Progress() const { return m_progress ? *m_progress : g_noProgress; }

// Returns false so that a bool method can record its error and leave in one statement; FailWith
// does the same for result codes.
bool CAkaiConverter::Fail(const std::string& text)
{
    m_reader.SetError(text, kAkaiErrorCode);
    return false;
}

ConversionResult CAkaiConverter::FailWith(ConversionResult result, const std::string& text)
{
    Fail(text);
    return result;
}

std::string CAkaiConverter::WavePath(const std::string& name) const
{
    return PathJoin(m_folder.Current(), SafeFileName(name) + ".wav");
}

std::string CAkaiConverter::ListFilePath(const std::string& folder)
{
    return PathJoin(folder, PathName(folder) + ".txt");
}

void CAkaiConverter::SetCreatedFilesMode(int mode)
{
    // Modes 0 and 1 empty the list, and modes 1 and 3 record new files. So 1 starts a fresh list,
    // 3 continues the old one, 0 clears it and stops, and other values stop recording but keep
    // what is there.
    if (mode == 0 || mode == 1)
        m_created.clear();
    m_listMode = mode == 1 || mode == 3;
}

void CAkaiConverter::AddCreatedFile(const std::string& path)
{
    if (std::find(m_created.begin(), m_created.end(), path) == m_created.end())
        m_created.push_back(path);
}

void CAkaiConverter::RemoveCreatedFile(const std::string& path) { std::erase(m_created, path); }

void CAkaiConverter::Announce(const std::string& path, bool add)
{
    if (m_host)
        add ? m_host->DatabaseAddFile(path.c_str()) : m_host->DatabaseRemoveFile(path.c_str());
    if (m_listMode)
        add ? AddCreatedFile(path) : RemoveCreatedFile(path);
}

// Looks in the current output folder, so it has to run before that folder changes. A failed unlink
// is ignored, and the entries themselves stay in m_samples.
void CAkaiConverter::DeleteWaveFiles()
{
    for (const ConvertedSample& s : m_samples)
        ::unlink(WavePath(s.name).c_str());
}

bool CAkaiConverter::IsSampleConverted(const std::string& name) const
{
    // A half that has been merged is listed only under its stereo name, so both names are tried.
    // Without this, a second keygroup using the same pair would convert it again.
    const std::string stereo = MakeStereoName(name);
    for (const ConvertedSample& s : m_samples)
        if (s.name == name || s.name == stereo)
            return true;
    return false;
}

bool CAkaiConverter::AppendToListFile(const std::string& folder, const std::string& name)
{
    const std::string path = ListFilePath(folder);
    // Lines are added at the end of an existing file, and a symbolic link in its place makes the
    // open fail.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return Fail("Can't write to file (disk full?)");
    const std::string line = name + "\r\n";
    const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // close runs whatever the write did, and its own result counts too, since some write errors
    // show up only then.
    return ::close(fd) == 0 && ok ? true : Fail(kWriteFailed);
}

ConversionResult CAkaiConverter::RunConversion(AkaiProgramRows& list, int kind, ConversionProgress* progress,
                                               bool keepEmpty)
{
    ConversionResult result = kConvOk;
    if (kind != 0 && kind != 1) {
        result = FailWith(kConvBadKind, "Unknown conversion kind");
    } else {
        // The answer is kept in a variable so that the unlock below matches the lock exactly.
        const bool tray = m_device && m_device->HasAddress();
        if (tray)
            m_device->LockDoor();
        // Turns the subfolder mode off, so the waves and instrument files of this run go into the
        // base folder.
        m_folder.Reset();
        if (!m_reader.BuildProgramChain(list)) {
            result = FailWith(kConvFailed, "Couldn't build the list of programs to convert");
        } else {
            result = ConvertPrograms(m_reader.GetProgramChain(), kind, progress, keepEmpty);
        }
        // Reached after success and failure alike, as is the unlock. An early return added above
        // would leak the chain or leave the door locked.
        m_reader.FreeProgramChain();
        if (tray)
            m_device->UnlockDoor();
    }
    if (result != kConvOk && result != kConvCancelled && !m_quiet)
        orbi::UserPrompt(GetErrorText(), kConverterCaption, static_cast<UINT>(GetErrorCode()));
    return result;
}

// Kind 0 puts the whole chain into one file named after its first program; kind 1 writes a file
// for each program. For a chain of three, the outer loop runs once with three inner passes, or
// three times with one inner pass each. The first failure or cancellation ends the run.
ConversionResult CAkaiConverter::ConvertPrograms(AkaiProgramNode* chain, int kind, ConversionProgress* progress,
                                                 bool keepEmpty)
{
    m_progress = progress;
    ConversionProgress& p = Progress();
    m_groups.clear();
    unsigned programs = 0;
    for (AkaiProgramNode* n = chain; n; n = n->next)
        ++programs;
    if (programs == 0)
        return kConvOk;
    // The limit concerns the groups of a single file, so it does not apply to kind 1.
    if (kind == 0 && programs > kMaxGroups)
        return FailWith(kConvFailed, Printf("One instrument file holds at most %u programs; %u were chosen.",
                                            kMaxGroups, programs));
    p.CreateBars();
    ConversionResult result = kConvOk;
    unsigned file = 0;
    for (AkaiProgramNode* node = chain; node && result == kConvOk; node = kind == 1 ? node->next : nullptr) {
        const std::string name = AkaiProgramName(node->program.data());
        const std::string path = PathJoin(m_folder.Current(), SafeFileName(name) + ".orb");
        p.SetText(kFileField, Printf("%s.orb", name.c_str()));
        p.SetText(kCounterField, Printf("(%d of %d)", static_cast<int>(++file), static_cast<int>(programs)));
        // Samples are shared between the programs of one file but not between files.
        m_samples.clear();
        m_groups.clear();
        int group = 0;
        for (AkaiProgramNode* part = node; part; part = kind == 1 ? nullptr : part->next) {
            result = ConvertProgram(part->partition, part->volume, part->programIndex, group++, false, keepEmpty,
                                    progress, nullptr);
            m_groups.push_back(AkaiProgramName(part->program.data()));
            if (result != kConvOk) {
                // The writer has not started yet, so the waves made so far for this file are
                // removed here.
                DeleteWaveFiles();
                p.RemoveBars();
                return result;
            }
        }
        AkaiProgramNode* next = node->next;
        if (kind == 1)
            node->next = nullptr;  // the writer takes this program alone
        result = WriteInstrumentFile(node, path, name, kind, keepEmpty, progress);
        // The link is restored before the result is looked at. Leaving on an error with the chain
        // cut would hide the remaining programs from FreeProgramChain.
        node->next = next;
        if (result != kConvOk)
            break;
        p.SetPos(ProgressBar::WavePool, 0);
    }
    p.RemoveBars();
    return result;
}

// Serves both whole conversions and single imports; a non-null extension marks an import.
// Keygroups without a key range and zones without a name or matching sample are skipped quietly,
// so success does not mean that a wave was written.
ConversionResult CAkaiConverter::ConvertProgram(WORD partition, WORD volume, WORD programIndex, int group, bool notify,
                                                bool keepEmpty, ConversionProgress* progress, const char* extension)
{
    m_progress = progress;
    ConversionProgress& p = Progress();
    // An import keeps its waves in the program's own folder: nothing of an earlier program counts.
    if (extension)
        m_samples.clear();
    p.SetText(kProgramField, "<Reading Volume Info>");
    if (m_folder.Base().empty())
        return FailWith(kConvFailed, "No output folder has been chosen.");
    if (volume >= kAkaiVolumes || !m_reader.ReadFat(partition) || !m_reader.ReadVolumeList(partition))
        return kConvFailed;
    AkaiVolumeEntry* vol = m_reader.GetVolInfo(partition, volume);
    if (!vol)
        return kConvFailed;
    if (programIndex >= vol->programCount)
        return FailWith(kConvFailed, "No such program");
    std::vector<BYTE> program(kAkaiProgramBytes, 0);
    if (m_reader.GetProgBlock(partition, vol->programs[programIndex].firstBlock, program.data()) != 1)
        return kConvFailed;
    const unsigned header = AkaiHeaderBytes(vol->type);
    const std::string name = AkaiProgramName(program.data());
    if (!m_folder.CreateSubfolder(name))
        return FailWith(kConvFolderFailed, "Can't create directory");
    p.SetText(kProgramField, name);

    // The last term keeps every keygroup inside the program buffer: if the buffer holds 10 blocks
    // of header size, one is the program header and at most 9 are keygroups. The count byte from
    // the medium alone could lead past the end.
    const unsigned keygroups =
        std::min<unsigned>({program[akai::kProgKeygroups], kAkaiMaxKeygroups, kAkaiProgramBytes / header - 1});
    unsigned found = 0;
    m_sampleBarPos = 0;
    m_sampleBarRange = 0;
    for (unsigned k = 0; k < keygroups; ++k) {
        if (p.Cancelled())
            return FailWith(kConvCancelled, "User Cancelled Operation");
        const BYTE* kg = program.data() + header * (k + 1);
        if (kg[akai::kKgHighKey] < kg[akai::kKgLowKey])
            continue;
        int previousZone = -1;  // the zone converted just before in this keygroup
        for (unsigned z = 0; z < kAkaiZones; ++z) {
            const std::string zoneName = AkaiZoneName(kg, z);
            if (zoneName.empty())
                continue;
            const AkaiFileRow* row = nullptr;
            for (unsigned s = 0; s < vol->sampleCount && !row; ++s)
                if (zoneName == vol->samples[s].name)
                    row = &vol->samples[s];
            if (!row)
                continue;
            // Counted before the check for converted samples, so a program whose samples were all
            // done earlier does not pass for an empty one.
            ++found;
            // Skipping leaves previousZone unchanged. A zone whose partner was converted in an
            // earlier keygroup is therefore not merged, because that partner is not the entry just
            // before it.
            if (IsSampleConverted(zoneName))
                continue;
            if (m_samples.size() >= kMaxConvertedSamples)
                return FailWith(kConvFailed, Printf("An instrument file holds at most %u samples.",
                                                    kMaxConvertedSamples));
            ConvertedSample entry;
            entry.name = zoneName;
            // The entry has to be in the list before ConvertSample runs, because that method fills
            // in the last element. It is taken out again if the conversion fails.
            m_samples.push_back(entry);
            p.SetText(kWaveField, Printf("%s      keygroup %ld of %ld", zoneName.c_str(), static_cast<long>(k + 1),
                                         static_cast<long>(keygroups)));
            if (extension)
                p.SetText(kFileField, Printf("%s.%s", zoneName.c_str(), extension));

            SampleConversionJob job;
            job.name = zoneName;
            job.partition = partition;
            job.notify = notify;
            job.firstBlock = row->firstBlock;
            job.fileBytes = row->size;
            job.headerSize = header;
            job.program = program.data();
            job.keygroup = kg;
            job.zone = z;
            job.group = group;
            job.keygroupOrdinal = k;
            job.keygroupCount = keygroups;
            if (!ConvertSample(job)) {
                m_samples.pop_back();
                return kConvFailed;
            }
            // Only zones 0 and 1 or 2 and 3 can form a pair, and both must have been converted in
            // this keygroup. That guarantees that the partner is the second last entry of
            // m_samples, which is used below.
            const bool pairZone = (z == 1 || z == 3) && previousZone == static_cast<int>(z) - 1;
            bool merged = false;
            if (pairZone && m_mergeLR) {
                ConvertedSample& first = m_samples[m_samples.size() - 2];
                if (IsStereoPair(first.name, zoneName)) {
                    // When the two waves cannot be merged, both stay as mono samples. When the
                    // merge fails, both entries remain in the list, so the caller's cleanup still
                    // finds the mono files.
                    const MergeResult r = MergeStereoSamples(first.name, zoneName, notify);
                    if (r == MergeResult::Failed)
                        return kConvFailed;
                    if (r == MergeResult::Merged) {
                        // The first entry becomes the stereo sample and keeps its tuning, loop and
                        // constant pitch flag; the data of the second zone is dropped with its
                        // entry.
                        first.name = MakeStereoName(first.name);
                        first.stereo = 1;
                        m_samples.pop_back();
                        merged = true;
                    }
                }
            }
            if (!merged) {
                m_samples.back().stereo = 0;
                m_samples.back().constantPitch = kg[akai::kKgConstPitch + z] ? 1 : 0;
            }
            previousZone = merged ? -1 : static_cast<int>(z);
        }
    }
    p.SetText(kWaveField, "");
    if (found == 0 && extension) {
        // The empty program folder goes; the list file lies in the folder above it.
        const std::string folder = m_folder.Current();
        // rmdir removes only an empty folder. If it still holds files it stays, and the line goes
        // into the list file inside it instead.
        const bool removed = m_folder.SubfolderMode() && folder != m_folder.Base() && ::rmdir(folder.c_str()) == 0;
        m_producedNothing.push_back({partition, volume, programIndex});
        if (!keepEmpty && !AppendToListFile(removed ? PathFolder(folder) : folder, name))
            return kConvWriteFailed;
    }
    return kConvOk;
}

// Writes one mono 16-bit wave and fills in tuning and loop of the last entry in m_samples. The
// extent and the block chain are checked before the file is created, so bad input leaves nothing
// on disk; later failures delete the partial file.
bool CAkaiConverter::ConvertSample(const SampleConversionJob& job)
{
    using namespace akai;
    ConversionProgress& p = Progress();
    ConvertedSample& entry = m_samples.back();
    const std::string path = WavePath(job.name);
    if (job.firstBlock > kAkaiLastBlock)
        return Fail("Bad FAT offset");
    if (!m_reader.ReadFat(job.partition))
        return false;
    std::vector<BYTE> block(kAkaiBlockBytes, 0);
    if (!m_reader.ReadBlock(job.partition, job.firstBlock, block.data()))
        return false;
    const BYTE* header = block.data();
    const BYTE* zone = job.keygroup + kKgZones + job.zone * kZoneBytes;
    const unsigned stored = AkaiLe16(header + kSmpRate);
    // A stored rate of zero becomes 48,000, which also keeps the division for the sample period
    // below valid.
    const DWORD rate = stored ? stored : 48000;
    const SampleTuning tuning = ComputeTuning(job.program, job.keygroup, job.zone, header);
    entry.unityNote = static_cast<WORD>(std::clamp(tuning.unityNote, 0, 127));
    entry.fineTune = static_cast<std::int16_t>(tuning.fineTune);
    entry.negatedFineTune = static_cast<std::int16_t>(-tuning.fineTune);
    // Words after the header. A file no longer than its header holds none, and ComputeExtent then
    // reports no usable range.
    const DWORD held = job.fileBytes > job.headerSize ? (job.fileBytes - job.headerSize) / 2 : 0;
    const SampleExtent extent = ComputeExtent(header, held, SampleLoops(zone, header));
    if (!extent.ok)
        return Fail(Printf("The sample %s has no words to write (start past its end).", job.name.c_str()));

    // The blocks of the file up to its last data byte, through the FAT.
    const DWORD from = job.headerSize + 2 * extent.start, to = job.headerSize + 2 * (extent.end + 1);
    const DWORD firstData = from / kAkaiBlockBytes, lastData = (to - 1) / kAkaiBlockBytes;
    std::vector<WORD> chain(lastData + 1, job.firstBlock);
    // Each block number is checked before it is used to look up the next. The walk has a fixed
    // number of steps, so a circular chain ends too, and an end mark that comes too early is
    // reported as an error.
    for (DWORD b = 1; b <= lastData; ++b) {
        chain[b] = m_reader.FatEntry(chain[b - 1]);
        if (chain[b] > kAkaiLastBlock)
            return Fail(Printf("Bad FAT offset in the sample %s", job.name.c_str()));
    }
    if (job.keygroupOrdinal == 0 && lastData > 0) {
        m_sampleBarRange = static_cast<int>(lastData * job.keygroupCount * 4);
        p.SetRange(ProgressBar::Sample, m_sampleBarRange);
    }

    HMMIO h = mmioOpen(path.c_str(), MMIO_CREATE | MMIO_READWRITE);
    if (!h)
        return Fail(Printf("Can't create file:\n\t%s", path.c_str()));
    // Tells the lambda whether the stream still needs closing. It must be false after a failed
    // library writer and before mmioClose, or the stream would be closed twice.
    bool open = true;
    const auto fail = [&](const std::string& text) {
        if (open)
            mmioClose(h);
        ::unlink(path.c_str());
        return Fail(text);
    };

    MMCKINFO form{};
    form.fccType = kWaveForm;
    if (mmioCreateChunk(h, &form, MMIO_CREATERIFF) != MMSYSERR_NOERROR)
        return fail(kWriteFailed);
    BYTE fmt[kFmtBytes] = {};
    // Uncompressed, one channel, 16 bits: two bytes per frame, so 44,100 Hz gives 88,200 bytes per
    // second.
    PutU16(fmt, 1);
    PutU16(fmt + 2, 1);
    PutU32(fmt + 4, rate);
    PutU32(fmt + 8, rate * 2);
    PutU16(fmt + 12, 2);
    PutU16(fmt + 14, 16);
    // The library's chunk writers close the stream when they fail.
    if (!RiffWriteDataChunk(h, kFmt, fmt, sizeof fmt) || !WriteInfoName(h, job.name.c_str(), kInamBytes, 0)) {
        open = false;
        return fail(kWriteFailed);
    }
    MMCKINFO data{};
    if (!RiffCreateChunk(h, &data, kData)) {
        open = false;
        return fail(kWriteFailed);
    }

    // The data: file bytes [from, to) of the blocks the FAT chains, read in runs of
    // consecutive blocks (one request each, block by block when a run cannot be read whole).
    const int limit = m_sampleBarRange * static_cast<int>(job.keygroupOrdinal + 1) / static_cast<int>(job.keygroupCount);
    std::vector<BYTE> run(kRunBlocks * kAkaiBlockBytes);
    for (DWORD b = firstData; b <= lastData;) {
        DWORD count = 1;
        // Extends the run while the next block of the file is also the next one on the medium.
        // Blocks 10, 11, 12, 40 give a run of three and then one of one.
        while (count < kRunBlocks && b + count <= lastData && chain[b + count] == chain[b] + count)
            ++count;
        if (b == 0) {
            // Block 0 was read for the header and is copied from memory. The run is cut to one
            // block because only that block is there.
            count = 1;
            std::memcpy(run.data(), block.data(), kAkaiBlockBytes);
        } else if (!m_reader.ReadBlocks(job.partition, chain[b], count, run.data())) {
            for (DWORD i = 0; i < count; ++i)
                if (!m_reader.ReadBlock(job.partition, chain[b + i], run.data() + i * kAkaiBlockBytes))
                    return fail(
                        Printf("%s: the sample %s could not be read", m_reader.ErrorText().c_str(), job.name.c_str()));
        }
        // b advances here together with i, which is why the outer loop has no step of its own.
        for (DWORD i = 0; i < count; ++i, ++b) {
            // Cuts the block to the wanted range, as offsets within the block. For bytes 192 to
            // 8,384, block 0 gives 192..8,192 and block 1 gives 0..192, together 8,192 bytes.
            const DWORD lo = std::max(from, b * kAkaiBlockBytes) - b * kAkaiBlockBytes;
            const DWORD hi = std::min(to, (b + 1) * kAkaiBlockBytes) - b * kAkaiBlockBytes;
            const LONG bytes = static_cast<LONG>(hi - lo);
            if (mmioWrite(h, run.data() + i * kAkaiBlockBytes + lo, bytes) != bytes)
                return fail(kWriteFailed);
            p.PumpEvents();
            if (m_sampleBarPos < limit) {
                ++m_sampleBarPos;
                p.Step(ProgressBar::Sample);
            }
        }
    }
    if (!RiffCloseChunk(h, &data)) {
        open = false;
        return fail(kWriteFailed);
    }

    SampleLoopRecord loop;
    if (extent.loops) {
        loop.identifier = 0;
        // Loop points are counted from the first word written, not from the start of the Akai
        // sample: loop start 801 with extent start 100 is stored as 701.
        loop.start = extent.loopStart - extent.start;
        loop.end = extent.loopEnd - extent.start;
    }
    BYTE smpl[kSmplBytes] = {};
    // The sample period in nanoseconds, rounded down: 44,100 Hz gives 22,675.
    PutU32(smpl + 8, static_cast<DWORD>(1000000000u / rate));
    PutU32(smpl + 12, entry.unityNote);
    // The chunk has room for one loop record whether or not there is a loop; this count tells a
    // reader if it is valid.
    PutU32(smpl + 28, extent.loops ? 1 : 0);
    PutU32(smpl + 40, extent.loops ? 0 : kNoLoopType);
    PutU32(smpl + 44, loop.start);
    PutU32(smpl + 48, loop.end);
    BYTE group[4];
    PutU32(group, static_cast<DWORD>(job.group));
    if (!RiffWriteDataChunk(h, kSmpl, smpl, sizeof smpl) || !RiffWriteDataChunk(h, k3gix, group, sizeof group)) {
        open = false;
        return fail(kWriteFailed);
    }
    // Completes the size of the outer RIFF chunk, so it has to come after the last inner chunk.
    if (mmioAscend(h, &form, 0) != MMSYSERR_NOERROR)
        return fail(kWriteFailed);
    open = false;
    if (mmioClose(h) != MMSYSERR_NOERROR)
        return fail(kWriteFailed);
    // The loop is stored in the entry, and the file announced, only once the wave has been closed
    // without error.
    entry.loop = loop;
    if (job.notify)
        Announce(path, true);
    return true;
}

// Builds the stereo wave in a temporary file and moves it into place only when complete, so the
// mono files survive a failure up to then. The first file sets the length, loop and group.
// NotMergeable records no error, because the caller simply keeps the mono waves.
CAkaiConverter::MergeResult CAkaiConverter::MergeStereoSamples(const std::string& first, const std::string& second,
                                                               bool notify)
{
    const std::string stereo = MakeStereoName(first);
    const std::string a = WavePath(first), b = WavePath(second), target = WavePath(stereo);
    // Closes the inputs on every early return, so the failure paths need to care only about the
    // output.
    struct Closer {
        HMMIO h = nullptr;
        ~Closer() { mmioClose(h); }
    } in1, in2;
    in1.h = mmioOpen(a.c_str(), MMIO_READ);
    in2.h = mmioOpen(b.c_str(), MMIO_READ);
    WaveParts p1, p2;
    if (!in1.h || !in2.h || !ReadWaveParts(in1.h, p1) || !ReadWaveParts(in2.h, p2)) {
        Fail(Printf("Can't merge %s and %s: a wave file cannot be read", first.c_str(), second.c_str()));
        return MergeResult::Failed;
    }
    // Only two mono 16-bit files of one format make a stereo file.
    if (std::memcmp(p1.fmt, p2.fmt, kFmtBytes) != 0 || orbi::riff::GetU16(p1.fmt + 2) != 1 ||
        orbi::riff::GetU16(p1.fmt + 14) != 16)
        return MergeResult::NotMergeable;

    std::string temp;
    HMMIO out = orbi::riff::OpenReplacement(target, temp);
    if (!out) {
        Fail(Printf("Can't create file:\n\t%s", target.c_str()));
        return MergeResult::Failed;
    }
    bool open = true;
    const auto fail = [&]() {
        if (open)
            mmioClose(out);
        ::unlink(temp.c_str());
        Fail(Printf("Can't merge %s and %s: %s", first.c_str(), second.c_str(), kWriteFailed));
        return MergeResult::Failed;
    };
    const DWORD rate = GetU32(p1.fmt + 4);
    BYTE fmt[kFmtBytes];
    std::memcpy(fmt, p1.fmt, kFmtBytes);
    // Two channels double the frame to 4 bytes; at 44,100 Hz this makes 176,400 bytes per second.
    PutU16(fmt + 2, 2);
    PutU32(fmt + 8, 16 * 2 / 8 * rate);
    PutU16(fmt + 12, 16 * 2 / 8);
    MMCKINFO form{};
    form.fccType = kWaveForm;
    if (mmioCreateChunk(out, &form, MMIO_CREATERIFF) != MMSYSERR_NOERROR)
        return fail();
    open = false;  // the chunk writers close the stream when they fail
    MMCKINFO data{};
    if (!RiffWriteDataChunk(out, kFmt, fmt, sizeof fmt) || !WriteInfoName(out, stereo.c_str(), kInamBytes, 0) ||
        !RiffCreateChunk(out, &data, kData))
        return fail();
    open = true;
    std::vector<BYTE> left(kMergeReadBytes), right(kMergeReadBytes), frames(2 * kMergeReadBytes);
    mmioSeek(in1.h, p1.data.dwDataOffset, SEEK_SET);
    mmioSeek(in2.h, p2.data.dwDataOffset, SEEK_SET);
    // An odd last byte is dropped so that only whole 16-bit words are copied.
    DWORD rest1 = p1.data.cksize & ~1u, rest2 = p2.data.cksize & ~1u;
    // Runs for the length of the first file; what a longer second file has beyond that is left
    // out.
    while (rest1 > 0) {
        const DWORD n = std::min(rest1, kMergeReadBytes);
        if (mmioRead(in1.h, left.data(), static_cast<LONG>(n)) != static_cast<LONG>(n))
            return fail();
        // A shorter second file goes on in silence.
        const DWORD m = std::min(rest2, n);
        // Cleared on each pass, or the previous block would be heard again once the second file
        // has ended.
        std::fill(right.begin(), right.end(), 0);
        if (m > 0 && mmioRead(in2.h, right.data(), static_cast<LONG>(m)) != static_cast<LONG>(m))
            return fail();
        // Each frame takes a word from the first file and then one from the second. A full block
        // of 20,480 bytes makes 10,240 frames, or 40,960 bytes of output.
        for (DWORD i = 0; i < n / 2; ++i) {
            std::memcpy(&frames[4 * i], &left[2 * i], 2);
            std::memcpy(&frames[4 * i + 2], &right[2 * i], 2);
        }
        if (mmioWrite(out, frames.data(), static_cast<LONG>(2 * n)) != static_cast<LONG>(2 * n))
            return fail();
        rest1 -= n;
        rest2 -= m;
        Progress().PumpEvents();
    }
    open = false;
    if (!RiffCloseChunk(out, &data) ||
        (p1.hasSmpl && !RiffWriteDataChunk(out, kSmpl, p1.smpl, kSmplBytes)) ||
        (p1.hasGroup && !RiffWriteDataChunk(out, k3gix, p1.group, 4)))
        return fail();
    open = true;
    if (mmioAscend(out, &form, 0) != MMSYSERR_NOERROR)
        return fail();
    open = false;
    if (mmioClose(out) != MMSYSERR_NOERROR)
        return fail();
    mmioClose(in1.h);
    mmioClose(in2.h);
    // The handles are cleared so that the destructors do not close the same streams again.
    in1.h = in2.h = nullptr;
    // The stereo file is in place before the mono files go; a failed move keeps them.
    if (!orbi::riff::ReplaceFile(temp, target)) {
        Fail(Printf("Can't create file:\n\t%s", target.c_str()));
        return MergeResult::Failed;
    }
    ::unlink(a.c_str());
    ::unlink(b.c_str());
    if (notify) {
        // The database and the created list lose the mono names and gain the stereo one, so
        // neither refers to deleted files.
        Announce(a, false);
        Announce(b, false);
        Announce(target, true);
    }
    return MergeResult::Merged;
}

// Writes the instrument file for the chain it is given and needs the waves to exist already. An
// instrument without regions counts as success but leaves no instrument file.
ConversionResult CAkaiConverter::WriteInstrumentFile(AkaiProgramNode* chain, const std::string& path,
                                                     const std::string& name, int kind, bool keepEmpty,
                                                     ConversionProgress* progress)
{
    m_progress = progress;
    CDlsInstrumentWriter& w = *m_writer;
    HMMIO h = mmioOpen(path.c_str(), MMIO_CREATE | MMIO_READWRITE);
    if (!h) {
        DeleteWaveFiles();
        return FailWith(kConvCreateFailed, "Can't open file  " + path);
    }
    MMCKINFO form{};
    form.fccType = vox::chunk::kDls;
    if (mmioCreateChunk(h, &form, MMIO_CREATERIFF) != MMSYSERR_NOERROR) {
        MessageBoxNoOwner("Error creating chunk");
        // AbortFile gets the handle while the stream is open and null once it has been closed, as
        // in the branches below.
        w.AbortFile(h, path);
        return FailWith(kConvWriteFailed, "Error creating chunk");
    }
    // The writer's operations close the stream when they fail.
    if (!w.WriteHeader(h, chain, kind) || !w.WriteSamplePool(h, progress)) {
        w.AbortFile(nullptr, path);
        return kConvWriteFailed;
    }
    if (mmioAscend(h, &form, 0) != MMSYSERR_NOERROR) {
        w.AbortFile(h, path);
        return FailWith(kConvCloseFailed, "Error closing main RIFF chunk");
    }
    if (mmioClose(h) != MMSYSERR_NOERROR) {
        w.AbortFile(nullptr, path);
        return FailWith(kConvCloseFailed, "Error closing file");
    }
    // The count is known only after the writer has gone through the chain, so the file is written
    // and closed first and then removed if it turns out empty.
    if (w.GetRegionCount() == 0) {
        // An instrument without a region can be neither upgraded nor loaded: no file is left,
        // whether or not the run keeps its empty programs out of the list file.
        ::unlink(path.c_str());
        // Every program of the chain is recorded, while the list file gets a single line with the
        // name of the instrument.
        for (const AkaiProgramNode* n = chain; n; n = n->next)
            m_producedNothing.push_back({n->partition, n->volume, n->programIndex});
        if (!keepEmpty && !AppendToListFile(m_folder.Current(), name))
            return kConvWriteFailed;
        return kConvOk;
    }
    if (!w.FinishFile(path))
        return kConvWriteFailed;
    {
        // The inner block ends the life of this object before the file is announced, so the host's
        // database gets to see the file only after the upgrade attempt.
        CKXFile file(path.c_str());
        file.UpgradeFile(1, 0);  // the result does not matter: a 1.0 file plays too
    }
    if (m_host)
        m_host->DatabaseAddFile(path.c_str());
    if (m_listMode)
        AddCreatedFile(path);
    return kConvOk;
}

}  // namespace orbi::smpconv
