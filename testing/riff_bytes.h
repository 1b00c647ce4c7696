// Builds RIFF files byte by byte for tests: chunks, lists and forms with exact sizes,
// plus damaged forms (a size field that lies, a missing pad byte). Little-endian.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace orbi::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes U8(std::uint8_t v) { return {v}; }
inline Bytes U16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
inline Bytes U32(std::uint32_t v)
{
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}
// The characters of a text, without terminator.
inline Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Bytes Zeros(std::size_t n) { return Bytes(n, 0); }

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A chunk whose size field says `declaredSize`, followed by `data` as given (no pad).
inline Bytes RawChunk(std::string_view id, std::uint32_t declaredSize, const Bytes& data)
{
    Bytes out = Text(id.substr(0, 4));
    out.resize(4, ' ');
    Bytes size = U32(declaredSize);
    out.insert(out.end(), size.begin(), size.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A well-formed chunk: true size, zero pad byte after odd data.
inline Bytes Chunk(std::string_view id, const Bytes& data)
{
    Bytes out = RawChunk(id, static_cast<std::uint32_t>(data.size()), data);
    if (data.size() & 1)
        out.push_back(0);
    return out;
}

inline Bytes List(std::string_view type, const Bytes& body) { return Chunk("LIST", Cat({Text(type), body})); }
inline Bytes Riff(std::string_view form, const Bytes& body) { return Chunk("RIFF", Cat({Text(form), body})); }

// A fresh folder for a test's files, under the test process's private ORBI_HOME.
inline std::string ScratchDir()
{
    const char* home = std::getenv("ORBI_HOME");
    std::string dir = std::string(home && *home ? home : "/tmp") + "/scratch";
    std::filesystem::create_directories(dir);
    return dir;
}
inline std::string ScratchPath(std::string_view name) { return ScratchDir() + "/" + std::string(name); }

inline void WriteBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace orbi::testing
