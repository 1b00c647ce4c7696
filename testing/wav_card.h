// What the WAV-file card wrote, for end-to-end tests: the 16-bit stereo PCM file it leaves
// and where in it something sounds. Each start of the card writes a file of its own beside
// the name it was given (platform/audio/wav_card_names.h); the readers here take the file
// it wrote last.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/wav_card_names.h"

namespace orbi::testing {

struct CardWav {
    unsigned rate = 0;                 // 0: not a complete card file
    std::vector<std::int16_t> frames;  // interleaved stereo
};

// A 16-bit stereo PCM file as the WAV card writes it (44-byte header, data to the end): the
// last one the card wrote for `path`.
inline CardWav ReadCardWav(const std::string& path)
{
    std::ifstream in(orbi::audio::LatestWavCardFile(path), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CardWav wav;
    const auto u16 = [&](std::size_t at) {
        return unsigned(std::uint8_t(bytes[at])) | unsigned(std::uint8_t(bytes[at + 1])) << 8;
    };
    const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 8, "WAVEfmt ") != 0 ||
        bytes.compare(36, 4, "data") != 0 || u16(20) != 1 || u16(22) != 2 || u16(34) != 16 ||
        u32(40) != bytes.size() - 44)
        return wav;
    wav.rate = u32(24);
    wav.frames.resize((bytes.size() - 44) / 2);
    std::memcpy(wav.frames.data(), bytes.data() + 44, 2 * wav.frames.size());
    return wav;
}

// The numbers a child process wrote to a marks file, one after another.
inline std::vector<long long> ReadMarks(const std::string& path)
{
    std::vector<long long> marks;
    std::ifstream in(path);
    for (long long m; in >> m;)
        marks.push_back(m);
    return marks;
}

// The index of the first sample of the first stereo frame that is not silent (the size when
// every frame is).
inline std::size_t FirstSoundAt(const std::vector<std::int16_t>& samples)
{
    std::size_t at = 0;
    while (at < samples.size() && samples[at] == 0)
        ++at;
    return at < samples.size() ? at & ~std::size_t{1} : samples.size();
}

// The largest magnitude in [from, to) of the interleaved samples.
inline int PeakOf(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t to)
{
    int peak = 0;
    for (std::size_t i = from; i < to && i < samples.size(); ++i)
        peak = std::max(peak, std::abs(int(samples[i])));
    return peak;
}

// The RMS level of the samples (0 for none).
inline double RmsOf(const std::vector<std::int16_t>& samples)
{
    double sum = 0;
    for (std::int16_t s : samples)
        sum += double(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

// Runs of 10 ms windows whose peak is above `threshold`, as [first, end) indexes of the
// interleaved samples.
inline std::vector<std::pair<std::size_t, std::size_t>> SoundingRuns(const CardWav& wav, int threshold)
{
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    const std::size_t window = 2 * (wav.rate / 100);
    if (window == 0)
        return runs;
    for (std::size_t at = 0; at < wav.frames.size(); at += window) {
        const std::size_t end = std::min(at + window, wav.frames.size());
        if (PeakOf(wav.frames, at, end) <= threshold)
            continue;
        if (!runs.empty() && runs.back().second == at)
            runs.back().second = end;
        else
            runs.emplace_back(at, end);
    }
    return runs;
}

// The held part of the one note the card played: from 30 ms after the sounding run starts,
// 150 ms of interleaved samples. Empty when the file holds no run, more than one, or a run
// too short to hold that much.
inline std::vector<std::int16_t> HeldNote(const CardWav& wav, int threshold = 8)
{
    const auto runs = SoundingRuns(wav, threshold);
    if (runs.size() != 1)
        return {};
    const std::size_t start = runs[0].first + 2 * (wav.rate * 3 / 100), length = 2 * (wav.rate * 15 / 100);
    if (start + length >= runs[0].second)
        return {};
    return std::vector<std::int16_t>(wav.frames.begin() + long(start), wav.frames.begin() + long(start + length));
}

// The held part of every note the card played, in order: from 50 ms after each sounding run
// starts, 150 ms of interleaved samples; runs too short to hold that much are left out.
inline std::vector<std::vector<std::int16_t>> HeldNotes(const CardWav& wav, int threshold = 8)
{
    std::vector<std::vector<std::int16_t>> notes;
    for (const auto& [from, to] : SoundingRuns(wav, threshold)) {
        const std::size_t start = from + 2 * (wav.rate / 20), length = 2 * (wav.rate * 15 / 100);
        if (start + length < to)
            notes.emplace_back(wav.frames.begin() + long(start), wav.frames.begin() + long(start + length));
    }
    return notes;
}

// Where the card stood (an index into CardWav::frames) when a client wrote the card's byte
// count (WavCardBytes) into `markFile`; 0 when the file holds none past the header.
inline std::size_t CardMark(const std::string& markFile)
{
    long long bytes = -1;
    std::ifstream(markFile) >> bytes;
    return bytes > 44 ? std::size_t(bytes - 44) / 2 : 0;
}

// Frequency in cycles per sample of the left side of interleaved stereo frames, from upward
// zero crossings (linearly placed); 0 with fewer than two crossings.
inline double MeasuredFrequency(const std::vector<std::int16_t>& frames)
{
    std::vector<double> crossings;
    for (std::size_t i = 2; i < frames.size(); i += 2) {
        const double a = frames[i - 2], b = frames[i];
        if (a < 0 && b >= 0)
            crossings.push_back(double(i / 2 - 1) + (-a) / (b - a));
    }
    if (crossings.size() < 2)
        return 0;
    return double(crossings.size() - 1) / (crossings.back() - crossings.front());
}

}  // namespace orbi::testing
