// Damaged compound files: cut files, broken headers, directory entries whose sizes,
// sectors or names do not hold. Nothing may crash, no stream may give more bytes than
// the file holds, and a damaged file that is committed comes out sound.
#include <cstring>
#include <functional>
#include <numeric>

#include "platform/storage/tests/storage_fixture.h"

// After the base header: glib defines TRUE and FALSE as macros.
#include <glib.h>

namespace {

using namespace orbi::testing;
using namespace orbi::storage;

// Streams whose damage the cases look at, and others beside them.
Tree BaseTree()
{
    // With 512-byte sectors, "big" fills 20 of them (10240 bytes). The other streams are below the
    // 4096-byte limit and so live in the mini stream, which lets the cases damage both kinds of
    // storage.
    Tree t = {{"big", Pattern(10000, 1)}, {"small", Pattern(100, 2)}, {"sub/s", Pattern(50, 3)}};
    // Seeds 11 to 18 give each small stream its own bytes, so one read in place of another would
    // show.
    for (int i = 1; i <= 8; ++i)
        t["tiny" + std::to_string(i)] = Pattern(10, 10 + static_cast<unsigned>(i));
    return t;
}

// The offset of the directory entry named `name` (128-byte entries, UTF-16 names).
std::size_t Entry(const Bytes& file, const std::string& name)
{
    Bytes wide;
    for (char c : name) {
        wide.push_back(static_cast<std::uint8_t>(c));
        wide.push_back(0);
    }
    // The terminator is part of the comparison and of the length at byte 64: "tiny4" gives 5 * 2 +
    // 2 = 12. Without it a name would also match a longer one that begins with it.
    wide.insert(wide.end(), {0, 0});
    // The header takes 512 bytes and sectors are multiples of 128, so stepping by 128 from there
    // meets every directory entry without following the sector chain.
    for (std::size_t at = 512; at + 128 <= file.size(); at += 128)
        if (std::equal(wide.begin(), wide.end(), file.begin() + static_cast<std::ptrdiff_t>(at)) &&
            file[at + 64] == wide.size())
            return at;
    ADD_FAILURE() << "no entry " << name;
    // Offset 0 lies in the header, so a caller goes on harmlessly within the buffer while the
    // failure above already marks the test.
    return 0;
}

// Little-endian. The top byte is widened to unsigned before its shift, since 24 places could
// otherwise reach the sign bit of an int.
std::uint32_t Get32(const Bytes& b, std::size_t at) { return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24); }
void Put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Offsets within a 128-byte directory entry, to be added to what Entry returns.
constexpr std::size_t kStartSector = 116;
constexpr std::size_t kSize = 120;

// Silences libgsf's warnings about the files these tests damage on purpose.
struct QuietLibgsf {
    // The handler is global to the process, so the one found is kept and put back when the guard
    // leaves scope, also when an ASSERT returns early.
    GLogFunc previous;
    QuietLibgsf() : previous(g_log_set_default_handler([](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr)) {}
    ~QuietLibgsf() { g_log_set_default_handler(previous, nullptr); }
};

std::uint64_t TotalBytes(const Tree& t)
{
    return std::accumulate(t.begin(), t.end(), std::uint64_t{0}, [](std::uint64_t a, const auto& kv) { return a + kv.second.size(); });
}

enum class Outcome { kRefused, kDamaged };

struct DamageCase {
    const char* what;
    std::function<void(Bytes&)> damage;
    Outcome outcome;
    std::vector<std::string> intact;  // streams that must still read as written
    std::vector<std::string> lost;    // streams that must be gone or shorter than written
};

TEST(DamagedStorage, MalformedFilesAreRefusedOrReadUpToWhatTheyHold)
{
    const QuietLibgsf quiet;
    const std::string dir = Folder("damaged");
    const std::string sound = dir + "/sound.zrp";
    const Tree base = BaseTree();
    ASSERT_TRUE(WriteTree(sound, base));
    const Bytes good = ReadBytes(sound);
    ASSERT_GT(good.size(), 10000u);

    // Character i of a name sits at byte 2 * i of its entry, so writing '5' at offset 8 turns
    // "tiny6" into a second "tiny5". That case lists "tiny5" neither as intact nor as lost,
    // because two entries now claim the name.
    const std::vector<DamageCase> cases = {
        {"empty file", [](Bytes& b) { b.clear(); }, Outcome::kRefused, {}, {}},
        {"signature only", [](Bytes& b) { b.resize(8); }, Outcome::kRefused, {}, {}},
        {"header only", [](Bytes& b) { b.resize(512); }, Outcome::kRefused, {}, {}},
        {"cut in half", [](Bytes& b) { b.resize(b.size() / 2); }, Outcome::kRefused, {}, {}},
        {"last byte cut", [](Bytes& b) { b.pop_back(); }, Outcome::kRefused, {}, {}},
        {"bad signature", [](Bytes& b) { b[0] ^= 0xFF; }, Outcome::kRefused, {}, {}},
        {"sector shift 30", [](Bytes& b) { b[30] = 30; }, Outcome::kRefused, {}, {}},
        {"mini sector shift 20", [](Bytes& b) { b[32] = 20; }, Outcome::kRefused, {}, {}},
        {"huge sector count", [](Bytes& b) { Put32(b, 44, 0x7FFFFFFF); }, Outcome::kRefused, {}, {}},
        {"directory start past the end", [](Bytes& b) { Put32(b, 48, 0x00FFFFFF); }, Outcome::kRefused, {}, {}},
        {"big stream larger than the file",
         [](Bytes& b) { Put32(b, Entry(b, "big") + kSize, static_cast<std::uint32_t>(b.size()) + 1); },
         Outcome::kDamaged, {}, {"big"}},  // libgsf drops the entries around it too
        {"big stream larger than its sectors",
         [](Bytes& b) { Put32(b, Entry(b, "big") + kSize, 10000 + 1024); },
         Outcome::kDamaged, {"small", "sub/s", "tiny1"}, {"big"}},
        {"big stream claiming 4 GiB",
         [](Bytes& b) { Put32(b, Entry(b, "big") + kSize, 0xFFFFFFFF); },
         Outcome::kDamaged, {}, {"big"}},
        {"small stream larger than its mini sectors",
         [](Bytes& b) { Put32(b, Entry(b, "small") + kSize, 1000); },
         Outcome::kDamaged, {"big", "sub/s", "tiny1"}, {"small"}},
        {"stream with no sectors",
         [](Bytes& b) {
             Put32(b, Entry(b, "tiny3") + kStartSector, 0xFFFFFFFE);
             // At 4096 bytes or more the start sector is looked up among the big sectors. 5000
             // therefore makes the entry claim a big stream whose chain ends before it begins.
             Put32(b, Entry(b, "tiny3") + kSize, 5000);
         },
         Outcome::kDamaged, {"big", "small", "sub/s"}, {"tiny3"}},
        {"streams sharing the big stream's sectors",
         [](Bytes& b) {
             const std::uint32_t start = Get32(b, Entry(b, "big") + kStartSector);
             for (int i = 1; i <= 8; ++i) {
                 const std::size_t e = Entry(b, "tiny" + std::to_string(i));
                 Put32(b, e + kStartSector, start);
                 // The size has to change along with the start: at 10 bytes the start would count
                 // mini sectors instead. Eight claims of 10000 bytes would give 80000 if the
                 // shared sectors were read again for each stream.
                 Put32(b, e + kSize, 10000);
             }
         },
         Outcome::kDamaged, {"big", "small", "sub/s"},
         {"tiny1", "tiny2", "tiny3", "tiny4", "tiny5", "tiny6", "tiny7", "tiny8"}},
        {"a name with a slash", [](Bytes& b) { b[Entry(b, "tiny4") + 2] = '/'; }, Outcome::kDamaged,
         {"big", "small", "sub/s", "tiny1"}, {"tiny4"}},
        {"two names alike", [](Bytes& b) { b[Entry(b, "tiny6") + 8] = '5'; }, Outcome::kDamaged,
         {"big", "small", "sub/s", "tiny1", "tiny7"}, {"tiny6"}},
    };

    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages a fresh copy, so no damage carries over to the next.
        Bytes bytes = good;
        c.damage(bytes);
        const std::string file = dir + "/case.zrp";
        WriteBytes(file, bytes);
        StorageFile f;
        // Opened without asking for read-only, so the IsReadOnly check further down shows that the
        // damage alone forces it.
        const bool opened = f.OpenStorage(file);
        if (c.outcome == Outcome::kRefused) {
            EXPECT_FALSE(opened);
            if (!opened) {
                EXPECT_EQ(::GetLastError(), ERROR_INVALID_DATA);
            }
            continue;
        }
        ASSERT_TRUE(opened);
        EXPECT_TRUE(f.IsDamaged());
        Tree read;
        // An ASSERT that fails inside CollectTree returns only from that helper. The checks below
        // then run on the part collected so far.
        CollectTree(f, "", read);
        EXPECT_LE(TotalBytes(read), bytes.size());
        for (const std::string& s : c.intact) {
            const auto it = read.find(s);
            ASSERT_NE(it, read.end()) << s;
            EXPECT_EQ(it->second, base.at(s)) << s;
        }
        for (const std::string& s : c.lost) {
            const auto it = read.find(s);
            if (it != read.end()) {
                // Only a difference is asked for: "big" claiming 11024 bytes can be read up to the
                // 10240 its 20 sectors hold, which is more than the 10000 written.
                EXPECT_NE(it->second, base.at(s)) << s;
                // IsStreamCut speaks of the current stream, and CollectTree has closed its last
                // one.
                ASSERT_TRUE(f.Open(s, kModeRead));
                EXPECT_TRUE(f.IsStreamCut()) << s;
            }
        }

        // The file stays as it is; what was read can be saved elsewhere, and is sound there.
        EXPECT_TRUE(f.IsReadOnly());
        EXPECT_FALSE(f.Commit());
        EXPECT_EQ(::GetLastError(), ERROR_ACCESS_DENIED);
        f.Discard();
        EXPECT_EQ(ReadBytes(file), bytes);
        const std::string copy = dir + "/copy.zrp";
        ASSERT_TRUE(WriteTree(copy, read));
        // Starts as true so that the check below passes only if ReadTree really stored its answer.
        bool damaged = true;
        EXPECT_EQ(ReadTree(copy, &damaged), read);
        EXPECT_FALSE(damaged);
    }
}

// Every byte of the header and of the first directory sector set to 0x00 and to 0xFF in
// turn: whatever opens holds no more bytes than the file.
TEST(DamagedStorage, EveryHeaderAndDirectoryByteDamaged)
{
    const QuietLibgsf quiet;
    const std::string dir = Folder("sweep");
    const std::string sound = dir + "/sound.zrp";
    ASSERT_TRUE(WriteTree(sound, BaseTree()));
    const Bytes good = ReadBytes(sound);
    // The root is the first directory entry, so its offset is also the start of the first
    // directory sector, which holds four entries.
    const std::size_t directory = Entry(good, "Root Entry");
    std::vector<std::size_t> offsets(512);
    std::iota(offsets.begin(), offsets.end(), 0);
    for (std::size_t i = 0; i < 512; ++i)
        offsets.push_back(directory + i);
    const std::string file = dir + "/case.zrp";
    int opened = 0, refused = 0;
    for (std::size_t at : offsets) {
        for (std::uint8_t value : {0x00, 0xFF}) {
            Bytes bytes = good;
            // Writing the value already there would leave a sound file and test nothing.
            if (bytes[at] == value)
                continue;
            bytes[at] = value;
            WriteBytes(file, bytes);
            StorageFile f;
            if (!f.OpenStorage(file, true)) {
                // Either outcome is acceptable for a single byte; only what an opened file gives
                // is judged.
                ++refused;
                continue;
            }
            ++opened;
            Tree read;
            CollectTree(f, "", read);
            ASSERT_LE(TotalBytes(read), bytes.size()) << "byte " << at << " = " << int(value);
        }
    }
    // Both counts must be above zero, or the sweep would have exercised just one of the two paths.
    EXPECT_GT(opened, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
