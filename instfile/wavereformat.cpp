// Converting a wave between 24-bit and 16-bit PCM and their compressed forms, and mixing
// stereo down to mono, through the converter programs.
#include <string>
#include <unistd.h>
#include <vector>

#include "instfile/reformat.h"
#include "instfile/riffchunks.h"
#include "instfile/voxfile.h"
#include "instfile/wave.h"
#include "platform/process/process.h"

namespace {

constexpr int kStereo = 2;

// Joins the two parts of a token with one space. SplitWords cuts them apart again at that space,
// so each part reaches the program as an argument of its own.
std::string TokenText(const ConverterToken& token) { return std::string(token.first) + " " + token.second; }

const char* Digit(int on) { return on ? "1" : "0"; }

// The WDXL24 mode digit for the bits to keep; null for another width.
const char* ModeDigit(int bits)
{
    switch (bits) {
    case 24: return "3";
    case 20: return "1";
    case 18: return "2";
    default: return nullptr;
    }
}

// Cuts the text at spaces. A run of spaces yields no empty word, and null gives an empty list.
// There is no quoting, so a single argument cannot contain a space.
std::vector<std::string> SplitWords(const char* text)
{
    std::vector<std::string> words;
    std::string word;
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == ' ') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += *p;
        }
    }
    // The last word usually has no space after it, so the loop leaves it here to be added.
    if (!word.empty())
        words.push_back(word);
    return words;
}

}  // namespace

// Bit width and compression alone decide the answer. A compressed wave with 24 in wBitsPerSample
// reports kWaveFormat24Accel, even if it was made with the 20-bit or 18-bit mode.
int CVoxWave::GetFormat() const
{
    switch (m_format.wBitsPerSample) {
    case 16: return IsCompressed() ? kWaveFormat16Accel : kWaveFormat16;
    case 24: return IsCompressed() ? kWaveFormat24Accel : kWaveFormat24;
    default: return kWaveFormatUnknown;
    }
}

int CVoxWave::RunExternalReformatter(const char* program, const char* arguments, const char* newEnding)
{
    // Only a bare name: a program of the converter folder.
    const std::string name = program ? program : "";
    // Tested before the temp file is made, so a refused name leaves the wave as it was.
    if (name.empty() || name.find('/') != std::string::npos)
        return kReformatNotStarted;

    // 1. The wave's private copy, which the program works on.
    if (!SaveAsTempFile())
        return kReformatNoTempFile;
    // Read only after SaveAsTempFile, and kept as a copy because both the argument list and the
    // output name are built from it.
    const std::string linked = m_wavPath;

    // 2-3. The program from the converter folder, the path as one argument.
    std::vector<std::string> args{linked};
    for (std::string& word : SplitWords(arguments))
        args.push_back(std::move(word));
    orbi::Process process;
    if (!process.Start(orbi::PathJoin(vox::ConverterFolder(), name), args))
        return kReformatNotStarted;
    const orbi::ProcessExit ended = process.Wait(vox::ConverterTimeLimit());

    // 4. Anything but exit code 0 is a failure; a program still running is killed.
    switch (ended.kind) {
    case orbi::ProcessExit::kTimedOut:
        process.Kill();
        return kReformatProgramFailed;
    case orbi::ProcessExit::kError:
        MessageBoxNoOwner("GetExitCodeProcess failed");
        return kReformatProgramFailed;
    case orbi::ProcessExit::kSignaled:
        return kReformatProgramFailed;
    case orbi::ProcessExit::kExited:
        break;
    }
    // This code needs its own test first, since the next one would report it as a general program
    // failure.
    if (ended.code == kConverterExitUnsupported)
        return kReformatUnsupported;
    if (ended.code != kConverterExitOk)
        return kReformatProgramFailed;

    // 5. The output replaces the private copy.
    SetWavPath(vox::ConverterOutputName(linked, newEnding).c_str(), 1);
    return kReformatConverted;
}

// Returns the result of the conversion, while `changed` reports separately whether a resync found
// a new size or the channel count differs. It can therefore be 1 even when the result is a
// failure.
int CVoxWave::Reformat(int format, int mono, int monoMode, int dither, int* changed)
{
    int unused = 0;
    int& out = changed ? *changed : unused;
    out = 0;
    int resized = 0;
    ResyncWithExternal(&resized);
    if (resized)
        out = 1;
    // Taken after the first resync, so the comparison at the end sees only channel changes made
    // from here on.
    const int channels = m_format.nChannels;

    int result;
    switch (format) {
    case kWaveFormat24: result = Reformat24(); break;
    case kWaveFormat24Accel: result = Reformat24Accel(24, dither); break;
    case kWaveFormat24Accel20: result = Reformat24Accel(20, dither); break;
    case kWaveFormat24Accel18: result = Reformat24Accel(18, dither); break;
    case kWaveFormat16: result = Reformat16(mono, monoMode, dither); break;
    case kWaveFormat16Accel: result = Reformat16Accel(mono, monoMode, dither); break;
    default: result = kReformatUnsupported; break;
    }

    // Runs after failures too, because an earlier step may have succeeded: a stereo wave mixed to
    // mono before WDXL16 failed goes from 2 channels to 1 and sets `changed`. A 1 from the first
    // resync is kept.
    resized = 0;
    ResyncWithExternal(&resized);
    if (resized || channels != m_format.nChannels)
        out = 1;
    return result;
}

// The mono step: a stereo wave is mixed down when asked; 1 when that worked or was not needed.
int CVoxWave::MonoStep(int mono, int monoMode)
{
    if (mono && m_format.nChannels == kStereo) {
        const int result = ReformatMono(monoMode);
        if (result > kReformatConverted)
            return result;
    }
    return kReformatConverted;
}

// 16-bit PCM from any other known form: W2416 for 24-bit PCM, DXLW24 and W2416 for
// compressed 24-bit, DXLW16 for compressed 16-bit.
int CVoxWave::ToPcm16(int dither)
{
    // The dither digit leads, then the token: with dither on the words are "1" and the token's two
    // parts. Only W2416 gets this digit, so dither has no effect on a wave that is already 16-bit.
    const std::string w2416 = std::string(Digit(dither)) + " " + TokenText(kW2416Token);
    switch (GetFormat()) {
    case kWaveFormat24:
        return RunExternalReformatter(kProgramW2416, w2416.c_str(), "!.wav");
    case kWaveFormat24Accel:
    case kWaveFormat24Accel20:
    case kWaveFormat24Accel18: {
        // The second program works on the output of the first. If W2416 fails, the decompression
        // before it is not undone.
        const int result = RunExternalReformatter(kProgramDXLW24, TokenText(kDXLW24Token).c_str(), ".wav");
        return result > kReformatConverted ? result : RunExternalReformatter(kProgramW2416, w2416.c_str(), "!.wav");
    }
    case kWaveFormat16Accel:
        return RunExternalReformatter(kProgramDXLW16, TokenText(kDXLW16Token).c_str(), ".wav");
    default:
        return kReformatUnsupported;
    }
}

int CVoxWave::Reformat16(int mono, int monoMode, int dither)
{
    const int format = GetFormat();
    // 16-bit PCM needs no program; only a mono request on a wave that is not mono already leads to
    // more work.
    if (format == kWaveFormat16)
        return mono && m_format.nChannels != 1 ? MonoStep(mono, monoMode) : kReformatNothingToDo;
    const int result = ToPcm16(dither);
    if (result > kReformatConverted)
        return result;
    return mono ? MonoStep(mono, monoMode) : kReformatConverted;
}

int CVoxWave::Reformat16Accel(int mono, int monoMode, int dither)
{
    // Loops are checked before any step, so a refused wave is neither decompressed nor mixed.
    if (GetLoopCount() > 0)
        return kReformatHasLoops;
    const int format = GetFormat();
    // A compressed stereo wave wanted in mono does not stop here: it is decompressed, mixed and
    // compressed again.
    if (format == kWaveFormat16Accel && (m_format.nChannels == 1 || !mono))
        return kReformatNothingToDo;
    if (format != kWaveFormat16) {
        const int result = ToPcm16(dither);
        if (result > kReformatConverted)
            return result;
    }
    // Mixing has to come before compression, because ReformatMono refuses a compressed wave.
    const int result = MonoStep(mono, monoMode);
    if (result > kReformatConverted)
        return result;
    return RunExternalReformatter(kProgramWDXL16, TokenText(kWDXL16Token).c_str(), ".dxl");
}

int CVoxWave::Reformat24()
{
    switch (GetFormat()) {
    case kWaveFormat24:
        return kReformatNothingToDo;
    case kWaveFormat24Accel:
    case kWaveFormat24Accel20:
    case kWaveFormat24Accel18: {
        const int result = RunExternalReformatter(kProgramDXLW24, TokenText(kDXLW24Token).c_str(), ".wav");
        return result > kReformatConverted ? result : kReformatConverted;
    }
    case kWaveFormat16:
    case kWaveFormat16Accel:
        // No program widens 16-bit samples, so the caller gets a code of its own for this case.
        return kReformat16To24;
    default:
        return kReformatUnsupported;
    }
}

int CVoxWave::Reformat24Accel(int bits, int flag)
{
    // The width is checked first, so one without a mode digit is refused whatever form the wave
    // has.
    const char* mode = ModeDigit(bits);
    if (!mode)
        return kReformatUnsupported;
    switch (GetFormat()) {
    case kWaveFormat24: {
        // Loops matter only where compression would really run; an already compressed wave reports
        // nothing to do, with or without loops.
        if (GetLoopCount() > 0)
            return kReformatHasLoops;
        // Order is mode digit, flag digit, token: 20 bits with the flag set gives "1 1 " and then
        // the token.
        const std::string args = std::string(mode) + " " + Digit(flag) + " " + TokenText(kWDXL24Token);
        const int result = RunExternalReformatter(kProgramWDXL24, args.c_str(), ".dxl");
        return result > kReformatConverted ? result : kReformatConverted;
    }
    case kWaveFormat24Accel:
    case kWaveFormat24Accel20:
    case kWaveFormat24Accel18:
        // A compressed wave is not redone for another width, so asking for 18 bits changes nothing
        // here.
        return kReformatNothingToDo;
    case kWaveFormat16:
    case kWaveFormat16Accel:
        return kReformat16To24;
    default:
        return kReformatUnsupported;
    }
}

int CVoxWave::ReformatMono(int monoMode)
{
    if (m_format.nChannels != kStereo)
        return kReformatNothingToDo;
    ResyncWithExternal(nullptr);
    if (IsCompressed())
        return kReformatUnsupported;
    std::string name;
    if (!CVoxFile::GetTempFilespec(name, "wav"))
        return kReformatNoTempFile;
    // The mix goes to a new temp file. If writing fails, that file is removed and the wave keeps
    // its present path, since SetWavPath is reached only after a complete write.
    if (!SaveWaveFile(name.c_str(), 1, monoMode)) {
        ::unlink(name.c_str());
        return kReformatNoTempFile;
    }
    SetWavPath(name.c_str(), 1);
    return kReformatConverted;
}
