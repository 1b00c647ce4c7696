// The leading fields of every item record of the host's loader tree; a converter's own node
// records and the sound database's records start with the same fields. No Qt: the sound
// database's plain library includes it too.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct LoaderItemRecord {
    std::int32_t image;
    std::int32_t selectedImage;
    void* owner;  // the host's record of the component that answers for the node
    char name[64];
    std::int32_t driveIndex;
};
static_assert(sizeof(LoaderItemRecord) == 84);
static_assert(offsetof(LoaderItemRecord, owner) == 8 && offsetof(LoaderItemRecord, name) == 16 &&
              offsetof(LoaderItemRecord, driveIndex) == 80);

#pragma pack(pop)
