// The version block a file of this build carries (compiled into a target from
// version_block.cpp): a tag to find it by, the fixed version record, the language and code
// page of its strings, and "key\0value\0" pairs ended by an empty key.
#pragma once

#include <cstddef>

#include "host/core/util/utilities.h"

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
