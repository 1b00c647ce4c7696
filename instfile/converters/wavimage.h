// A RIFF "WAVE" file held in memory as its list of top-level chunks, for the converter
// programs: read whole, chunks replaced or removed, written back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vox::wav {

struct Chunk {
    char id[4];
    std::vector<std::uint8_t> body;
    bool Is(const char* fourcc) const;
};

struct Image {
    std::vector<Chunk> chunks;

    // The first chunk with that id, or null.
    Chunk* Find(const char* fourcc);
    void Remove(const char* fourcc);
};

// Reads a RIFF "WAVE" file. False when it is not one, or a chunk runs past the form or
// the file (a missing pad byte after the last chunk is tolerated).
bool Read(const std::string& path, Image& image);
// Writes the image (each odd chunk padded) into a new file beside `path`, which then
// takes its name; false and nothing left behind on failure.
bool Write(const std::string& path, const Image& image);

}  // namespace vox::wav
