// The in-process 24-to-16-bit reducer, the caller tokens, and where the converter
// programs are found.
#include "instfile/reformat.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unistd.h>
#include <vector>

#include "platform/base/base.h"
#include "platform/riff/riff.h"

using orbi::riff::GetU16;
using orbi::riff::GetU32;
using orbi::riff::PutU16;
using orbi::riff::PutU32;

namespace {

constexpr int kBlockFrames = 256;
constexpr std::uint32_t kNoisePolynomial = 0x1D872B41;
constexpr int kRandomHighShift = 19;
constexpr int kMaxDitheredSample = 32767;
constexpr std::size_t kCopyBlockBytes = 65536;
constexpr long kFirstChunkOffset = 12;  // after "RIFF", its size and "WAVE"

// Empty selects the module's own directory, see ConverterFolder.
std::string g_converterFolder;
// 0 selects kConverterTimeLimitMs.
int g_converterTimeLimitMs = 0;

// The reducer's noise: a 32-bit shift register whose output is differenced twice and
// kept to multiples of 16 between -128 and 112.
class NoiseSource {
public:
    explicit NoiseSource(std::uint32_t seed) : m_state(seed) {}
    int Value() const { return m_noise; }
    // Advances the register by one bit, XORing in the polynomial when a 1 falls out at the top. A
    // register of 0 therefore stays 0 and yields no noise.
    void Step()
    {
        const bool negative = (m_state & 0x80000000u) != 0;
        m_state <<= 1;
        if (negative)
            m_state ^= kNoisePolynomial;
        // The shift by 2 leaves headroom for the two differences: r stays within 2^29 in size, d
        // within 2^30 and m_d0 - d within 2^31, so d fits its 32-bit field and the noise stays in
        // its range.
        const std::int32_t r = static_cast<std::int32_t>(m_state) >> 2;
        const std::int64_t d = static_cast<std::int64_t>(m_r0) - r;
        m_noise = static_cast<int>(((static_cast<std::int64_t>(m_d0) - d) >> 24) & ~std::int64_t{15});
        m_r0 = r;
        m_d0 = static_cast<std::int32_t>(d);
    }

private:
    std::uint32_t m_state;
    std::int32_t m_r0 = 0;
    std::int32_t m_d0 = 0;
    int m_noise = 0;
};

// One channel's error feedback.
struct ErrorTerms {
    int e1 = 0;
    int e2 = 0;
    // Reduces a 24-bit sample to 16 bits, first subtracting the last error and two thirds of the
    // one before. Without noise, two samples of 1000 give 3 (768, error -232) and then, from 1232,
    // 4 (1024, error 24).
    int Quantise(int x, int noise)
    {
        const int y = x + noise - e1 - 2 * e2 / 3;
        int q = y >> 8;
        e2 = e1;
        // The error is taken against x without the noise, and before the clamp, so the amount lost
        // by clipping is not carried into later samples.
        e1 = q * 256 - x;
        if (q > kMaxDitheredSample)
            q = kMaxDitheredSample;
        if (q < -kMaxDitheredSample)
            q = -kMaxDitheredSample;
        return q;
    }
};

int Sample24(const std::uint8_t* p)
{
    // Three little-endian bytes; moving them up by 8 puts their sign bit at bit 31, and the shift
    // back extends it. Bytes 00 00 80 give -8388608.
    const std::uint32_t u = p[0] | (static_cast<std::uint32_t>(p[1]) << 8) | (static_cast<std::uint32_t>(p[2]) << 16);
    return static_cast<std::int32_t>(u << 8) >> 8;
}

bool ReadAt(std::FILE* f, long long offset, void* buffer, std::size_t count)
{
    // The seek also clears the end-of-file state, so the input can be read again after CopyBytes
    // has reached its end.
    return ::fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(buffer, 1, count, f) == count;
}

bool WriteAt(std::FILE* f, long long offset, const void* buffer, std::size_t count)
{
    return ::fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fwrite(buffer, 1, count, f) == count;
}

// Copies `count` bytes from the current position of `in` to that of `out`; 0 reads up to
// the end of `in`.
bool CopyBytes(std::FILE* in, std::FILE* out, long long count, bool toEnd)
{
    std::vector<std::uint8_t> block(kCopyBlockBytes);
    // toEnd alone selects copying to the end; when it is false, a count of 0 copies nothing.
    while (toEnd || count > 0) {
        const std::size_t want = toEnd ? block.size() : static_cast<std::size_t>(std::min<long long>(count, block.size()));
        const std::size_t got = std::fread(block.data(), 1, want, in);
        if (got && std::fwrite(block.data(), 1, got, out) != got)
            return false;
        // A short read is the normal finish only when copying to the end; for a fixed count it
        // means the input is too short.
        if (got < want)
            return toEnd && !std::ferror(in);
        count -= static_cast<long long>(got);
    }
    return true;
}

// Where the reducer finds what it needs in the input.
struct WaveLayout {
    long long fmtData = 0;       // first byte of the "fmt " body
    WORD channels = 0;
    WORD blockAlign = 0;
    DWORD avgBytesPerSec = 0;
    long long dataSizeField = 0;  // the "data" chunk's size field
    DWORD dataSize = 0;
};

// Walks the chunks of a RIFF "WAVE" file up to "data"; "fmt " must come before it.
bool FindLayout(std::FILE* f, WaveLayout& layout)
{
    std::uint8_t header[12];
    if (!ReadAt(f, 0, header, sizeof header) || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false;
    long long at = kFirstChunkOffset;
    for (;;) {
        std::uint8_t ck[8];
        // This also ends the walk when no "data" chunk turns up before the end of the file.
        if (!ReadAt(f, at, ck, sizeof ck))
            return false;
        const DWORD size = GetU32(ck + 4);
        if (std::memcmp(ck, "fmt ", 4) == 0) {
            std::uint8_t body[16];
            if (size < sizeof body || !ReadAt(f, at + 8, body, sizeof body))
                return false;
            layout.fmtData = at + 8;
            layout.channels = GetU16(body + 2);
            layout.avgBytesPerSec = GetU32(body + 8);
            layout.blockAlign = GetU16(body + 12);
            haveFormat = true;
        } else if (std::memcmp(ck, "data", 4) == 0) {
            layout.dataSizeField = at + 4;
            layout.dataSize = size;
            // The walk stops here, so a "fmt " chunk after the data is not found and the file is
            // refused.
            return haveFormat;
        }
        // Chunks start at even offsets, so an odd size is followed by a pad byte. A 16-byte "fmt "
        // at 12 leads to 12 + 8 + 16 = 36. The 64-bit offset keeps a huge size from wrapping.
        at += 8 + static_cast<long long>(size) + (size & 1);
    }
}

}  // namespace

namespace vox {

std::string ConverterOutputName(const std::string& path, const char* ending)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot counts as the start of an ending only after the last slash: "a.b/tone" keeps its whole
    // name, while "a.b/tone.wav" is cut to "a.b/tone".
    const std::size_t cut = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : path.size();
    return path.substr(0, cut) + (ending ? ending : "");
}

bool ParseHexToken(const char* text, unsigned* value)
{
    // Eight hex digits are the most that fit 32 bits. On failure *value is left as it was.
    if (!text || !*text || std::strlen(text) > 8)
        return false;
    unsigned v = 0;
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0)
            return false;
        v = v << 4 | static_cast<unsigned>(digit);
    }
    if (value)
        *value = v;
    return true;
}

bool TokenMatches(const ConverterToken& token, const char* first, const char* second)
{
    // The tokens are compared as numbers, so letter case and leading zeros make no difference; a
    // text that is not hex matches nothing.
    unsigned want1 = 0, want2 = 0, got1 = 0, got2 = 0;
    return ParseHexToken(token.first, &want1) && ParseHexToken(token.second, &want2) && ParseHexToken(first, &got1) &&
           ParseHexToken(second, &got2) && got1 == want1 && got2 == want2;
}

void SetConverterFolder(const std::string& folder) { g_converterFolder = folder; }

std::string ConverterFolder() { return g_converterFolder.empty() ? orbi::ModuleDirectory() : g_converterFolder; }

void SetConverterTimeLimit(int milliseconds) { g_converterTimeLimitMs = milliseconds > 0 ? milliseconds : 0; }

int ConverterTimeLimit() { return g_converterTimeLimitMs > 0 ? g_converterTimeLimitMs : kConverterTimeLimitMs; }

}  // namespace vox

// Writes a 16-bit copy of a 24-bit mono or stereo WAVE file beside it, with "!" before the last
// four characters of the name: "tone.wav" becomes "tone!.wav". Returns 0 on success and 1 on any
// failure.
int CSampleReformatter::W2416(const char* path, char* dither, char* token1, char* token2)
{
    // 1. Dithering, only for a text that reads as the number 1.
    char* end = nullptr;
    const long ditherValue = dither ? std::strtol(dither, &end, 10) : 0;
    // The whole text must be used up, so "1x" does not turn dithering on.
    const bool dithering = dither && end != dither && *end == '\0' && ditherValue == 1;

    // 2. The caller token.
    unsigned first = 0, second = 0, expected = 0;
    vox::ParseHexToken(kW2416Token1, &expected);
    if (!vox::ParseHexToken(token1, &first) || !vox::ParseHexToken(token2, &second) || first != expected ||
        second != (first ^ kW2416TokenMask))
        return 1;

    // 3. Input and output names: the whole text is the path.
    const std::string input = path ? path : "";
    // At least one character must stand before the four-character ending.
    if (input.size() < 5)
        return 1;
    const std::string output = input.substr(0, input.size() - 4) + "!" + input.substr(input.size() - 4);
    std::FILE* in = std::fopen(input.c_str(), "rb");
    if (!in)
        return 1;

    // 4-5. Format and data.
    WaveLayout layout;
    const bool found = FindLayout(in, layout);
    const int channels = layout.channels;
    // The channel test comes before the division, so a channel count of 0 never reaches it.
    if (!found || (channels != 1 && channels != 2) || layout.blockAlign / channels != 3) {
        std::fclose(in);
        return 1;
    }
    const int frameBytes = 3 * channels;
    // Whole frames only: 100 bytes of stereo data make 16 frames, and the last 4 bytes are
    // dropped.
    const std::uint32_t frames = layout.dataSize / static_cast<std::uint32_t>(frameBytes);
    const long long dataStart = layout.dataSizeField + 4;

    // The output is written beside its final name and takes it once complete.
    std::string scratch;
    const int fd = orbi::riff::CreateReplacement(output, scratch);
    std::FILE* out = fd >= 0 ? ::fdopen(fd, "w+b") : nullptr;
    if (!out) {
        // When fdopen fails, the descriptor is still ours to close and the scratch file ours to
        // remove.
        if (fd >= 0) {
            ::close(fd);
            ::unlink(scratch.c_str());
        }
        std::fclose(in);
        return 1;
    }
    // For failures while both streams are open; it must not be called after they are closed below.
    auto fail = [&] {
        std::fclose(in);
        std::fclose(out);
        ::unlink(scratch.c_str());
        return 1;
    };
    // Copies everything up to the first sample unchanged, including the old sizes and format,
    // which step 8 overwrites in place.
    if (::fseeko(in, 0, SEEK_SET) != 0 || !CopyBytes(in, out, dataStart, false))
        return fail();

    // 6. The frames, in blocks of 256.
    std::uint32_t seed = 0;
    if (dithering) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        std::minstd_rand random(static_cast<std::uint32_t>(ms.count() % 1000));
        const std::uint32_t a = static_cast<std::uint32_t>(random());
        const std::uint32_t b = static_cast<std::uint32_t>(random());
        // The seed joins the low 13 bits of a, moved to the top, with b. It depends on the clock,
        // so dithered output can differ between runs.
        seed = (a << kRandomHighShift) | b;
    }
    NoiseSource noise(seed);
    std::array<int, kBlockFrames> table{};
    // Fills the table with 256 values in advance, because the right channel reads entries from a
    // block earlier from the first frame on.
    if (dithering)
        for (int i = 0; i < kBlockFrames; ++i) {
            table[static_cast<std::size_t>(i)] = noise.Value();
            noise.Step();
        }
    ErrorTerms left, right;
    std::vector<std::uint8_t> inBlock(static_cast<std::size_t>(kBlockFrames * frameBytes));
    std::vector<std::uint8_t> outBlock(static_cast<std::size_t>(kBlockFrames * 2 * channels));
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t count = std::min<std::uint32_t>(kBlockFrames, frames - done);
        if (std::fread(inBlock.data(), 1, count * static_cast<std::size_t>(frameBytes), in) !=
            count * static_cast<std::size_t>(frameBytes))
            return fail();
        // Runs through all 256 places even in a short last block; places past count only advance
        // the noise.
        for (int i = 0; i < kBlockFrames; ++i) {
            if (dithering) {
                table[static_cast<std::size_t>(i)] = noise.Value();
                noise.Step();
            }
            if (static_cast<std::uint32_t>(i) >= count)
                continue;
            const std::uint8_t* frame = &inBlock[static_cast<std::size_t>(i * frameBytes)];
            std::uint8_t* target = &outBlock[static_cast<std::size_t>(i * 2 * channels)];
            const int l = Sample24(frame);
            // Without dithering the low byte is simply dropped, which rounds down: -1 stays -1.
            PutU16(target, static_cast<WORD>(dithering ? left.Quantise(l, noise.Value()) : l >> 8));
            if (channels == 2) {
                const int r = Sample24(frame + 3);
                // The next table place holds the oldest value, 256 steps behind the one the left
                // channel uses, so the two channels get different noise from one source.
                const int n = table[static_cast<std::size_t>((i + 1) % kBlockFrames)];
                PutU16(target + 2, static_cast<WORD>(dithering ? right.Quantise(r, n) : r >> 8));
            }
        }
        const std::size_t bytes = count * 2u * static_cast<std::size_t>(channels);
        if (std::fwrite(outBlock.data(), 1, bytes, out) != bytes)
            return fail();
        done += count;
    }

    // 7. What follows the data chunk, from past its pad byte (a partial last frame and
    // an odd size's pad byte belong to the old data).
    const DWORD written = frames * 2u * static_cast<DWORD>(channels);
    if (::fseeko(in, static_cast<off_t>(dataStart + layout.dataSize + (layout.dataSize & 1)), SEEK_SET) != 0 ||
        !CopyBytes(in, out, 0, true))
        return fail();

    // 8. Sizes and format.
    std::uint8_t field[4];
    std::uint8_t fmt[16];
    if (!ReadAt(in, layout.fmtData, fmt, sizeof fmt))
        return fail();
    PutU32(field, written);
    bool ok = WriteAt(out, layout.dataSizeField, field, 4);
    // Rate and block size shrink to two thirds: 264600 bytes per second become 176400, and a
    // 6-byte frame becomes 4. The 64-bit product cannot overflow.
    PutU32(fmt + 8, static_cast<DWORD>(2ull * layout.avgBytesPerSec / 3));
    PutU16(fmt + 12, static_cast<WORD>(2 * layout.blockAlign / 3));
    PutU16(fmt + 14, 16);
    // Only the last 8 of the 16 bytes change; format tag, channels and sample rate stay as copied.
    ok = ok && WriteAt(out, layout.fmtData + 8, fmt + 8, 8);
    ok = ok && ::fseeko(out, 0, SEEK_END) == 0;
    const long long length = ok ? static_cast<long long>(::ftello(out)) : -1;
    // The RIFF size leaves out its own 8-byte header and must fit 32 bits.
    ok = ok && length >= 8 && length - 8 <= 0xFFFFFFFFll;
    if (ok) {
        PutU32(field, static_cast<DWORD>(length - 8));
        ok = WriteAt(out, 4, field, 4);
    }
    std::fclose(in);
    // The calls stand left of && so that they run even after an earlier failure; buffered data may
    // fail to reach the disk only here.
    ok = std::fflush(out) == 0 && ok;
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        ::unlink(scratch.c_str());
        return 1;
    }
    // Reached only once every write, the flush and the close have succeeded, so an incomplete file
    // never takes the output name.
    if (!orbi::riff::ReplaceFile(scratch, output))
        return 1;
    return 0;
}
