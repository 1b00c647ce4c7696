// Version information of files: the version block a program or library of this build
// carries (compiled into a target by orbi_version_block() in CMake), and its reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/base.h"

// The fixed part of a file's version information.
#pragma pack(push, 1)
struct VS_FIXEDFILEINFO {
    DWORD dwSignature;  // kFixedFileInfoSignature
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;  // major << 16 | minor
    DWORD dwFileVersionLS;  // patch << 16
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
#pragma pack(pop)
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);
static_assert(offsetof(VS_FIXEDFILEINFO, dwFileVersionMS) == 8 && offsetof(VS_FIXEDFILEINFO, dwFileDateLS) == 48);

inline constexpr DWORD kFixedFileInfoSignature = 0xFEEF04BD;

// The block: a tag to find it by, the fixed version record, the language and code page of
// its strings, and "key\0value\0" pairs ended by an empty key.
inline constexpr char kVersionBlockTag[16] = "OrbiVersionInfo";
inline constexpr std::size_t kVersionBlockStringBytes = 232;

#pragma pack(push, 1)
struct OrbiVersionBlock {
    char tag[16];       // kVersionBlockTag
    DWORD blockSize;    // sizeof(OrbiVersionBlock)
    VS_FIXEDFILEINFO fixed;
    WORD language;      // 0x0409
    WORD codePage;      // 65001 (UTF-8)
    char strings[kVersionBlockStringBytes];
};
#pragma pack(pop)
static_assert(sizeof(OrbiVersionBlock) == 308);
static_assert(offsetof(OrbiVersionBlock, blockSize) == 16 && offsetof(OrbiVersionBlock, fixed) == 20 &&
              offsetof(OrbiVersionBlock, language) == 72 && offsetof(OrbiVersionBlock, codePage) == 74 &&
              offsetof(OrbiVersionBlock, strings) == 76);

// Version information of a file. Files of this build carry a version block; other files
// have none.
class CFileVersionInfo {
public:
    // True when the file carries a version block whose fixed record has the signature.
    bool Load(const std::string& path);
    // The value of a string key ("ProductVersion", "FileVersion", "InternalVersion",
    // "ProductName"); empty when nothing is loaded or the key is missing.
    std::string GetString(std::string_view key) const;

    const VS_FIXEDFILEINFO& GetFixedInfo() const { return m_fixed; }
    WORD GetLanguage() const { return m_language; }
    WORD GetCodePage() const { return m_codePage; }

private:
    VS_FIXEDFILEINFO m_fixed{};
    WORD m_language = 0;
    WORD m_codePage = 1252;
    std::vector<BYTE> m_block;  // the raw block, owned
};

namespace orbi {

// The four parts of a version, most significant first.
using FileVersion = std::array<std::uint16_t, 4>;

// "a.b.c.d" as four numbers: one to four decimal parts of at most 65535, missing parts 0.
// None for anything else (an empty part, a sign, a blank, more than four parts).
std::optional<FileVersion> ParseVersionText(std::string_view text);
// The "FileVersion" of the file's version block; none without a block or a readable text.
std::optional<FileVersion> ReadFileVersion(const std::string& path);

}  // namespace orbi
