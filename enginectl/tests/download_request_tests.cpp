// The download request the connection writes into the shared block: every byte of it, and the
// paths that do not fit the field.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "enginectl/kx_link.h"

namespace {

using namespace orbi;
using namespace orbi::kxctl;

constexpr std::size_t kRequestAt = offsetof(kx::tagKXGlobal_Objs, download);
constexpr std::size_t kRequestEnd = kRequestAt + sizeof(kx::tagKXDownloadRequest);
static_assert(kRequestAt + 4 == 50175 && kRequestAt + 280 == 50451);

struct Block {
    Block() : bytes(kx::kBlockBytes, 0xAA) {}
    kx::tagKXGlobal_Objs* get() { return reinterpret_cast<kx::tagKXGlobal_Objs*>(bytes.data()); }
    std::uint32_t U32(std::size_t at) const
    {
        std::uint32_t v;
        std::memcpy(&v, &bytes[at], 4);
        return v;
    }
    std::vector<std::uint8_t> bytes;
};

TEST(DownloadRequest, EveryFieldItWritesAndNothingElse)
{
    Block b;
    const std::string path = "/sounds/" + std::string(247, 'p');  // 255 bytes: the longest that fits
    ASSERT_EQ(path.size(), 255u);
    ASSERT_EQ(KxWriteDownloadRequest(b.get(), path, 0x10, 2, 17, 3, 9, 0x12345678), kKxOk);
    std::vector<std::uint8_t> want(kx::kBlockBytes, 0xAA);
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&want[at], &v, 4); };
    put32(50175, 255 + 281);
    put32(50179, 0x10);
    put32(50183, 2);
    want[50187] = 17;
    want[50188] = 3;
    want[50189] = 9;
    put32(50191, 0);
    std::memcpy(&want[50195], path.data(), path.size());
    want[50195 + 255] = 0;
    put32(50451, 0x12345678);  // after the path, whose zero is the field's last byte
    EXPECT_EQ(b.bytes, want);

    // A program of -1 and no single-wave instrument leave their bytes as they were.
    ASSERT_EQ(KxWriteDownloadRequest(b.get(), "/a.orb", 1, 0, 4, 0, -1), kKxOk);
    EXPECT_EQ(b.bytes[50189], 9);
    EXPECT_EQ(b.U32(50451), 0x12345678u);
    EXPECT_EQ(b.U32(50175), 6u + 281);
    EXPECT_STREQ(reinterpret_cast<const char*>(&b.bytes[50195]), "/a.orb");
}

TEST(DownloadRequest, APathThatDoesNotFitTheFieldIsRefusedAndNothingIsWritten)
{
    Block b;
    const std::vector<std::uint8_t> before = b.bytes;
    for (const std::string& path : {std::string(256, 'p'), std::string(4096, 'p'), std::string("/a\0b.orb", 8)})
        EXPECT_EQ(KxWriteDownloadRequest(b.get(), path, 1, 0, 0, 0, 0, 7), kKxBadArgument) << path.size();
    EXPECT_EQ(b.bytes, before);
    EXPECT_EQ(KxWriteDownloadRequest(nullptr, "/a.orb", 1, 0, 0, 0, 0), kKxEngineNotLoaded);
}

}  // namespace
