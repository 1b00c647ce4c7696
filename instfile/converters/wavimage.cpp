/*
 * Loads a RIFF "WAVE" file into a list of chunks and writes such a list back. Read takes the whole
 * file at once and copies each body, so the image does not depend on the file afterwards. Write
 * builds the complete file in memory, pad bytes and sizes included, before anything goes to disk.
 * Chunk order is kept, and pad bytes are not part of a body.
 */
#include "instfile/converters/wavimage.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/riff/riff.h"

namespace vox::wav {

namespace {

constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kFormHeaderBytes = 12;

// Keeps the low 32 bits only; a body too long for them also makes the whole file exceed the limit
// that Write tests before saving.
void Put32(std::vector<std::uint8_t>& out, std::uint64_t v)
{
    std::uint8_t b[4];
    orbi::riff::PutU32(b, static_cast<std::uint32_t>(v));
    out.insert(out.end(), b, b + 4);
}

}  // namespace

bool Chunk::Is(const char* fourcc) const { return std::memcmp(id, fourcc, 4) == 0; }

// The pointer is into the vector, so adding or removing chunks can invalidate it.
Chunk* Image::Find(const char* fourcc)
{
    for (Chunk& c : chunks)
        if (c.Is(fourcc))
            return &c;
    return nullptr;
}

void Image::Remove(const char* fourcc)
{
    std::erase_if(chunks, [&](const Chunk& c) { return c.Is(fourcc); });
}

bool Read(const std::string& path, Image& image)
{
    image.chunks.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || file.size() < kFormHeaderBytes || std::memcmp(file.data(), "RIFF", 4) != 0 ||
        std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return false;
    // A form size beyond the end of the file is cut to what is there; bytes after the form are
    // ignored.
    const std::uint64_t formEnd = std::min<std::uint64_t>(orbi::riff::GetU32(file.data() + 4) + kHeaderBytes, file.size());
    std::uint64_t at = kFormHeaderBytes;
    while (at + kHeaderBytes <= formEnd) {
        const std::uint64_t size = orbi::riff::GetU32(file.data() + at + 4);
        // On failure the chunks read so far stay in the image, so callers must heed the result.
        if (at + kHeaderBytes + size > formEnd)
            return false;
        Chunk c;
        std::memcpy(c.id, file.data() + at, 4);
        c.body.assign(file.begin() + static_cast<long>(at + kHeaderBytes),
                      file.begin() + static_cast<long>(at + kHeaderBytes + size));
        image.chunks.push_back(std::move(c));
        // Chunks start at even offsets: a body of 5 bytes moves the position by 8 + 5 + 1 = 14.
        at += kHeaderBytes + size + (size & 1);
    }
    return true;
}

bool Write(const std::string& path, const Image& image)
{
    std::vector<std::uint8_t> out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const Chunk& c : image.chunks) {
        out.insert(out.end(), c.id, c.id + 4);
        Put32(out, c.body.size());
        out.insert(out.end(), c.body.begin(), c.body.end());
        if (c.body.size() & 1)
            out.push_back(0);
    }
    if (out.size() - kHeaderBytes > 0xFFFFFFFFu)
        return false;
    // The form size counts everything after its own 8-byte header, the "WAVE" type included, and
    // is known only now.
    orbi::riff::PutU32(out.data() + 4, static_cast<std::uint32_t>(out.size() - kHeaderBytes));
    return orbi::riff::ReplaceFileContents(path, out.data(), out.size());
}

}  // namespace vox::wav
