// The leading fields of every node record a converter hangs in the host's loader tree: the
// host's LoaderItemRecord (which the host reads to draw and route the node), then the node's
// tree item and its kind letter. A converter's own record begins with these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/core/comp/loader_item.h"

namespace orbi::conv {

#pragma pack(push, 1)
struct ConverterNodeHead {
    LoaderItemRecord item;  // image, selected image, owner, name (63 characters shown), drive index
    void* treeItem;         // the node's item in the host's tree; null while not inserted
    char kind;              // the converter's kind letter
};
#pragma pack(pop)
static_assert(sizeof(ConverterNodeHead) == 93);
static_assert(offsetof(ConverterNodeHead, item) == 0 && offsetof(ConverterNodeHead, treeItem) == 84 &&
              offsetof(ConverterNodeHead, kind) == 92);

}  // namespace orbi::conv
