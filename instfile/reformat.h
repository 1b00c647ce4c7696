// Sample reformatting: the wave format codes and result codes of CVoxWave::Reformat and
// its helpers (wave.h), the converter programs they start, and the in-process 24-to-16-
// bit reducer the writer runs on every 24-bit PCM wave before saving.
#pragma once

#include <string>

// --- Format codes (CVoxWave::GetFormat, the target of CVoxWave::Reformat) ------------------

enum WaveFormatCode : int {
    kWaveFormatUnknown = -1,
    kWaveFormat24 = 0,         // 24-bit PCM
    kWaveFormat24Accel = 1,    // 24-bit compressed, lossless (every compressed 24-bit wave reports it)
    kWaveFormat24Accel20 = 2,  // 24-bit compressed keeping 20 bits (a target only)
    kWaveFormat24Accel18 = 3,  // 24-bit compressed keeping 18 bits (a target only)
    kWaveFormat16 = 4,         // 16-bit PCM
    kWaveFormat16Accel = 5,    // 16-bit compressed
};

// --- Result codes of every reformatting operation ----------------------------------------

enum ReformatResult : int {
    kReformatNothingToDo = 0,    // the wave already has the requested form
    kReformatConverted = 1,
    kReformatHasLoops = 2,       // a wave with loops cannot be compressed
    kReformatProgramFailed = 3,  // non-zero exit code, killed, or still running at the time limit
    kReformatNotStarted = 4,     // the converter program did not start
    kReformatNoTempFile = 5,     // no temporary copy or temporary file could be made
    kReformatUnsupported = 6,    // unsupported source or target form; mono mixdown of a compressed wave
    kReformat16To24 = 7,         // a 16-bit wave cannot become 24-bit
};

// --- Converter programs ------------------------------------------------------------------
//
// Each is started as: <program> <wave file> [its own arguments] <token 1> <token 2>, with
// the wave file as one argument, and writes its output beside the input:
//   W2416  <path> <dither 0|1> <token>          -> "<name>!.wav"  24-bit PCM to 16-bit PCM
//   DXLW16 <path> <token>                       -> "<name>.wav"   compressed 16-bit to PCM
//   DXLW24 <path> <token>                       -> "<name>.wav"   compressed 24-bit to PCM
//   WDXL16 <path> <token>                       -> "<name>.dxl"   16-bit PCM to compressed
//   WDXL24 <path> <mode 3|1|2> <flag 0|1> <token> -> "<name>.dxl" 24-bit PCM to compressed
//                                                   (mode 3 keeps 24 bits, 1 keeps 20, 2 keeps 18)
// Exit codes: 0 converted, 6 the data cannot take the requested form, anything else failed.

inline constexpr char kProgramW2416[] = "W2416";
inline constexpr char kProgramDXLW16[] = "DXLW16";
inline constexpr char kProgramDXLW24[] = "DXLW24";
inline constexpr char kProgramWDXL16[] = "WDXL16";
inline constexpr char kProgramWDXL24[] = "WDXL24";

inline constexpr int kConverterExitOk = 0;
inline constexpr int kConverterExitFailed = 1;
inline constexpr int kConverterExitUnsupported = 6;

// How long a converter may run before it counts as failed, and is killed.
inline constexpr int kConverterTimeLimitMs = 30000;

// Caller tokens: two 32-bit values in lowercase hexadecimal that a program must be given
// before it works. Protocol constants shared by the library and its programs, not secrets:
// nothing relies on them for protection.
struct ConverterToken {
    const char* first;
    const char* second;
};
// The reducer's token: the second value is the first XOR kW2416TokenMask.
inline constexpr char kW2416Token1[] = "5a17c0de";
inline constexpr char kW2416Token2[] = "5518cfd1";
inline constexpr unsigned kW2416TokenMask = 0x0F0F0F0F;
inline constexpr ConverterToken kW2416Token{kW2416Token1, kW2416Token2};
inline constexpr ConverterToken kDXLW16Token{"6d0c1a16", "b3e5f716"};
inline constexpr ConverterToken kDXLW24Token{"6d0c1a24", "b3e5f724"};
inline constexpr ConverterToken kWDXL16Token{"c4a8d916", "27f0e316"};
inline constexpr ConverterToken kWDXL24Token{"c4a8d924", "27f0e324"};

namespace vox {

// The file a converter program writes for `path`: everything from the last '.' of its
// name replaced by `ending` (appended when the name has no '.').
std::string ConverterOutputName(const std::string& path, const char* ending);

// True when `text` is exactly the hexadecimal form of a 32-bit value; stores it.
bool ParseHexToken(const char* text, unsigned* value);
// True when the two texts are the given token.
bool TokenMatches(const ConverterToken& token, const char* first, const char* second);

// The folder the converter programs are started from: the running program's own folder,
// unless one is set here ("" returns to the default). Tests point it at programs of their own.
void SetConverterFolder(const std::string& folder);
std::string ConverterFolder();
// The time limit in milliseconds: kConverterTimeLimitMs unless set here (tests shorten it;
// 0 or less returns to the default).
void SetConverterTimeLimit(int milliseconds);
int ConverterTimeLimit();

}  // namespace vox

class CSampleReformatter {
public:
    CSampleReformatter() = default;
    // Converts the 24-bit PCM ".wav" file at `path` (the whole text is the path) into a
    // 16-bit one beside it, the name with "!" before its last four characters ("!.wav"),
    // which replaces any file of that name only once it is complete. `dither` "1" turns
    // dithering on; the tokens must be kW2416Token. 0 on success, 1 on failure.
    int W2416(const char* path, char* dither, char* token1, char* token2);
};
