// Akai S1000/S3000 CD-ROM images for tests: the signature, the partition table, partition
// headers with their volume tables and FATs, volume file directories, programs with their
// keygroups and zones, and samples whose words count up (word k = k). Sectors are kept
// sparse and written to a sparse file, or served from memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace orbi::testing::akai {

// Sectors are the unit the image is stored and read in; partitions, FATs and directories count in
// blocks, and one block is four sectors.
inline constexpr std::uint32_t kSector = 2048;
inline constexpr std::uint32_t kBlock = 8192;

// Text to Akai name bytes: 12 bytes, blank-filled.
inline std::vector<std::uint8_t> Name(std::string_view text)
{
    // A character's place in this table is its code: '0' is 0, the blank 10, 'A' 11, 'Z' 36 and
    // '.' 40. Reordering the table changes the names written.
    static constexpr char kTable[] = "0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ#+-.";
    std::vector<std::uint8_t> name(12, 10);
    for (std::size_t i = 0; i < std::min<std::size_t>(12, text.size()); ++i) {
        const char* at = std::strchr(kTable, text[i]);
        // strchr also finds the terminating zero, so without the check of *at a NUL in the text
        // would get code 41. It becomes a blank, as do lower-case letters and other characters
        // outside the table.
        name[i] = at && *at ? static_cast<std::uint8_t>(at - kTable) : 10;
    }
    return name;
}

struct Zone {
    std::string sample;  // empty: twelve blanks
    std::uint8_t lowVelocity = 0;
    std::uint8_t highVelocity = 127;
    std::uint8_t tuneFine = 0;  // 1/256 semitone
    std::int8_t tuneSemi = 0;
    std::int8_t pan = 0;
    std::uint8_t playback = 0;
    std::uint8_t constantPitch = 0;
};
struct Keygroup {
    std::uint8_t lowKey = 0;
    std::uint8_t highKey = 127;
    std::vector<Zone> zones;  // at most 4
    std::uint8_t tuneFine = 0;
    std::int8_t tuneSemi = 0;
    std::uint8_t filter = 0;
    std::int8_t env2ToFilter = 0;
    std::uint8_t env1[4] = {};  // attack, decay, sustain, release
    std::uint8_t env2[4] = {};
};
struct Program {
    std::string name;
    std::vector<Keygroup> keygroups;
    int keygroupCountByte = -1;  // the header's count byte when not the keygroups' number
    std::uint8_t number = 0;
    std::uint8_t velocityToLoudness = 0;
    std::uint8_t lfoRate = 0;
    std::uint8_t modToLfoDepth = 0;
    std::uint8_t bendRange = 0;
    std::uint8_t tuneFine = 0;
    std::int8_t tuneSemi = 0;
};
// A sample's header fields and words (word k = k unless `word` says otherwise).
struct Sample {
    std::uint32_t words = 0;
    std::uint8_t pitch = 60;
    std::uint16_t rate = 44100;
    std::uint32_t start = 0;
    std::int64_t end = -1;  // -1: the word count
    std::uint32_t loopAt = 0;
    std::uint32_t loopLength = 0;
    std::uint16_t hold = 0;  // 0: no loop
    std::uint8_t playType = 0;
    std::uint8_t tuneFine = 0;
    std::int8_t tuneSemi = 0;
    std::int16_t (*word)(std::uint32_t k) = nullptr;
};

class Image {
public:
    // Splits the data at sector borders, since each sector has its own buffer: 16 bytes at offset
    // 2040 go as 8 to the end of sector 0 and 8 to the start of sector 1. Later writes replace
    // earlier bytes.
    void Write(std::uint64_t offset, const void* data, std::size_t size)
    {
        const auto* from = static_cast<const std::uint8_t*>(data);
        while (size) {
            std::vector<std::uint8_t>& sector = Sector(static_cast<std::uint32_t>(offset / kSector));
            const std::size_t at = offset % kSector, n = std::min<std::size_t>(size, kSector - at);
            std::memcpy(sector.data() + at, from, n);
            from += n, offset += n, size -= n;
        }
    }
    void Put8(std::uint64_t offset, std::uint8_t v) { Write(offset, &v, 1); }
    void Put16(std::uint64_t offset, std::uint16_t v)
    {
        const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
        Write(offset, b, 2);
    }
    void Put32(std::uint64_t offset, std::uint32_t v)
    {
        Put16(offset, static_cast<std::uint16_t>(v));
        Put16(offset + 2, static_cast<std::uint16_t>(v >> 16));
    }
    void PutName(std::uint64_t offset, std::string_view text)
    {
        const auto name = Name(text);
        Write(offset, name.data(), name.size());
    }

    // Sector 0: the 97 signature words.
    void Signature()
    {
        // The products outgrow 16 bits and keep their low half: i = 18 gives 63327, but i = 19
        // gives 66660, stored as 1124. The words end at byte 197, just before the volume table at
        // 202.
        for (unsigned i = 0; i < 97; ++i)
            Put16(4 + 2 * i, static_cast<std::uint16_t>(3333 * (i + 1)));
    }
    // Call this before placing anything in partition 1 or higher: BlockOffset multiplies by the
    // size kept here, and while that is 0 those partitions fall on partition 0. Sector 8 is also
    // the start of block 2 of partition 0, so a long enough file put there shares these bytes.
    void Partitions(std::uint8_t count, std::uint16_t sizeInBlocks)
    {
        Put8(8 * kSector + 1280, count);
        Put16(8 * kSector + 1282, sizeInBlocks);
        m_partitionSize = sizeInBlocks;
    }
    std::uint64_t BlockOffset(unsigned partition, unsigned block) const
    {
        return (std::uint64_t{m_partitionSize} * partition + block) * kBlock;
    }
    void Volume(unsigned partition, unsigned volume, std::string_view name, std::uint8_t type, std::uint16_t firstBlock)
    {
        // Entries are 16 bytes each from byte 202 of the partition's first block. The FAT starts
        // at 1802, so volumes 0 to 99 fit and number 100 would write over it.
        const std::uint64_t at = BlockOffset(partition, 0) + 202 + 16 * volume;
        PutName(at, name);
        Put8(at + 12, type);
        Put16(at + 14, firstBlock);
    }
    void Fat(unsigned partition, std::uint16_t block, std::uint16_t next)
    {
        Put16(BlockOffset(partition, 0) + 1802 + 2u * block, next);
    }
    // Entry `index` of the directory that starts at dirBlock (consecutive blocks).
    void DirEntry(unsigned partition, std::uint16_t dirBlock, unsigned index, std::string_view name, std::uint8_t type,
                  std::uint32_t size, std::uint16_t first, std::uint16_t inUse = 1)
    {
        // Entry 341 begins at byte 8184 of the first block and runs on into the next, which is why
        // the directory's blocks must be consecutive.
        const std::uint64_t at = BlockOffset(partition, dirBlock) + 24ull * index;
        PutName(at, name);
        Put8(at + 16, type);
        // The size takes 24 bits, the low byte here and the upper 16 in the word after it:
        // 0x012345 becomes 0x45 and 0x0123. Higher bits are dropped.
        Put8(at + 17, static_cast<std::uint8_t>(size));
        Put16(at + 18, static_cast<std::uint16_t>(size >> 8));
        Put16(at + 20, first);
        Put16(at + 22, inUse);
    }
    // A file of bytes across the blocks, chained through the FAT, 0xC000 after the last.
    void File(unsigned partition, const std::vector<std::uint16_t>& blocks, const std::vector<std::uint8_t>& bytes)
    {
        // 10000 bytes over blocks 5 and 9 put 8192 in block 5 and 1808 in block 9. Spare blocks
        // are chained but get no bytes, and data beyond the last block is left out, so the list
        // must be long enough.
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const std::size_t from = i * kBlock;
            if (from < bytes.size())
                Write(BlockOffset(partition, blocks[i]), bytes.data() + from,
                      std::min<std::size_t>(kBlock, bytes.size() - from));
            Fat(partition, blocks[i], i + 1 < blocks.size() ? blocks[i + 1] : 0xC000);
        }
    }
    static std::vector<std::uint8_t> ProgramBytes(const Program& p, unsigned header)
    {
        // `header` is the length of the program header and of each keygroup alike: 150 with two
        // keygroups gives 450 bytes, the keygroups at 150 and 300. Keygroups write up to byte 135,
        // so it must be at least 136.
        std::vector<std::uint8_t> bytes(header * (p.keygroups.size() + 1), 0);
        const auto name = Name(p.name);
        std::copy(name.begin(), name.end(), bytes.begin() + 3);
        bytes[42] = static_cast<std::uint8_t>(p.keygroupCountByte >= 0 ? p.keygroupCountByte : p.keygroups.size());
        bytes[15] = p.number;
        bytes[26] = p.velocityToLoudness;
        bytes[33] = p.lfoRate;
        bytes[36] = p.modToLfoDepth;
        bytes[39] = p.bendRange;
        bytes[65] = p.tuneFine;
        bytes[66] = static_cast<std::uint8_t>(p.tuneSemi);
        for (std::size_t i = 0; i < p.keygroups.size(); ++i) {
            std::uint8_t* kg = bytes.data() + header * (i + 1);
            const Keygroup& k = p.keygroups[i];
            kg[3] = k.lowKey;
            kg[4] = k.highKey;
            kg[5] = k.tuneFine;
            kg[6] = static_cast<std::uint8_t>(k.tuneSemi);
            kg[7] = k.filter;
            kg[11] = static_cast<std::uint8_t>(k.env2ToFilter);
            std::copy(k.env1, k.env1 + 4, kg + 12);
            std::copy(k.env2, k.env2 + 4, kg + 20);
            for (unsigned z = 0; z < 4; ++z) {
                // The four zones start at 34, 58, 82 and 106. An unused one takes its values from
                // the default Zone, because a name of zero bytes would spell twelve '0'
                // characters, not blanks.
                std::uint8_t* zone = kg + 34 + 24 * z;
                const Zone blank;
                const Zone& src = z < k.zones.size() ? k.zones[z] : blank;
                const auto sample = Name(src.sample);
                std::copy(sample.begin(), sample.end(), zone);
                zone[12] = src.lowVelocity;
                zone[13] = src.highVelocity;
                zone[14] = src.tuneFine;
                zone[15] = static_cast<std::uint8_t>(src.tuneSemi);
                zone[18] = static_cast<std::uint8_t>(src.pan);
                zone[19] = src.playback;
                kg[132 + z] = src.constantPitch;
            }
        }
        return bytes;
    }
    // A sample file: its header, then the sample words.
    static std::vector<std::uint8_t> SampleBytes(unsigned header, const Sample& s)
    {
        // `header` must be at least 140, as the rate goes to bytes 138 and 139.
        std::vector<std::uint8_t> bytes(header + 2ull * s.words, 0);
        const auto put32 = [&](std::size_t at, std::uint32_t v) {
            for (unsigned i = 0; i < 4; ++i)
                bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        bytes[2] = s.pitch;
        bytes[19] = s.playType;
        bytes[20] = s.tuneFine;
        bytes[21] = static_cast<std::uint8_t>(s.tuneSemi);
        put32(26, s.words);
        put32(30, s.start);
        put32(34, static_cast<std::uint32_t>(s.end < 0 ? s.words : s.end));
        put32(38, s.loopAt);
        put32(44, s.loopLength);
        bytes[48] = static_cast<std::uint8_t>(s.hold);
        bytes[49] = static_cast<std::uint8_t>(s.hold >> 8);
        bytes[138] = static_cast<std::uint8_t>(s.rate);
        bytes[139] = static_cast<std::uint8_t>(s.rate >> 8);
        for (std::uint32_t k = 0; k < s.words; ++k) {
            // Without a word function the value is the low 16 bits of k, so word 65536 is 0 again.
            const auto w = static_cast<std::uint16_t>(s.word ? s.word(k) : static_cast<std::int16_t>(k));
            bytes[header + 2 * k] = static_cast<std::uint8_t>(w);
            bytes[header + 2 * k + 1] = static_cast<std::uint8_t>(w >> 8);
        }
        return bytes;
    }
    // A file's blocks: `count` consecutive blocks from `first`.
    static std::vector<std::uint16_t> Consecutive(std::uint16_t first, std::size_t bytes)
    {
        std::vector<std::uint16_t> blocks;
        // An empty file still takes one block, so that it has a first block to name in the
        // directory. 8192 bytes give one block, 8193 give two.
        for (std::size_t at = 0; at < std::max<std::size_t>(bytes, 1); at += kBlock)
            blocks.push_back(static_cast<std::uint16_t>(first + blocks.size()));
        return blocks;
    }
    // A sample: header, then `words` 16-bit words with word k = k.
    static std::vector<std::uint8_t> SampleBytes(unsigned header, std::uint32_t words, std::uint8_t pitch,
                                                 std::uint16_t rate)
    {
        // Only pitch, word count and rate are set here; start, end, loop and tuning stay 0. The
        // overload that takes a Sample writes the word count as the end when none is given.
        std::vector<std::uint8_t> bytes(header + 2ull * words, 0);
        bytes[2] = pitch;
        for (unsigned i = 0; i < 4; ++i)
            bytes[26 + i] = static_cast<std::uint8_t>(words >> (8 * i));
        bytes[138] = static_cast<std::uint8_t>(rate);
        bytes[139] = static_cast<std::uint8_t>(rate >> 8);
        for (std::uint32_t k = 0; k < words; ++k) {
            bytes[header + 2 * k] = static_cast<std::uint8_t>(k);
            bytes[header + 2 * k + 1] = static_cast<std::uint8_t>(k >> 8);
        }
        return bytes;
    }

    // The sector's bytes (zeros when never written).
    std::vector<std::uint8_t> Read(std::uint32_t lba) const
    {
        const auto it = m_sectors.find(lba);
        return it == m_sectors.end() ? std::vector<std::uint8_t>(kSector, 0) : it->second;
    }
    // The map is ordered by sector number, so its last key gives the length, and unwritten sectors
    // below it count too.
    std::uint32_t Sectors() const { return m_sectors.empty() ? 0 : m_sectors.rbegin()->first + 1; }
    // The whole image as a sparse file.
    bool WriteFile(const std::string& path) const
    {
        const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        // Setting the full length first leaves the unwritten sectors as holes that read as zeros.
        bool ok = ::ftruncate(fd, off_t{Sectors()} * kSector) == 0;
        for (const auto& [lba, bytes] : m_sectors)
            ok = ok && ::pwrite(fd, bytes.data(), kSector, off_t{lba} * kSector) == ssize_t{kSector};
        // close stands first in the condition so that the descriptor is released even after a
        // failed write. The file itself stays on disk.
        return ::close(fd) == 0 && ok;
    }
    // The image flat in memory.
    std::vector<std::uint8_t> Flat() const
    {
        std::vector<std::uint8_t> flat(std::size_t{Sectors()} * kSector, 0);
        for (const auto& [lba, bytes] : m_sectors)
            std::memcpy(flat.data() + std::size_t{lba} * kSector, bytes.data(), kSector);
        return flat;
    }

private:
    std::vector<std::uint8_t>& Sector(std::uint32_t lba)
    {
        // operator[] makes an empty vector for a new sector, and that emptiness marks it as still
        // needing its zeros. The reference stays valid as the map grows.
        auto& s = m_sectors[lba];
        if (s.empty())
            s.assign(kSector, 0);
        return s;
    }

    std::map<std::uint32_t, std::vector<std::uint8_t>> m_sectors;
    std::uint16_t m_partitionSize = 0;
};

}  // namespace orbi::testing::akai

namespace orbi::testing::akai {

// An image held in memory behind the reader's sector seam.
template <typename Source>
class MemorySectors final : public Source {
public:
    explicit MemorySectors(std::vector<std::uint8_t> image) : m_image(std::move(image)) {}
    void Reset(std::vector<std::uint8_t> image) { m_image = std::move(image); }
    bool ReadSectors(std::uint32_t lba, std::uint16_t count, void* buffer, std::uint32_t length) override
    {
        const std::uint64_t from = std::uint64_t{lba} * kSector, bytes = std::uint64_t{count} * kSector;
        // A read that runs past the image fails as a whole and leaves the buffer untouched. The
        // sums are 64 bits wide, since a high lba times 2048 would wrap in 32 bits and could pass
        // the check.
        if (!buffer || bytes > length || from + bytes > m_image.size())
            return false;
        std::memcpy(buffer, m_image.data() + from, bytes);
        return true;
    }

private:
    std::vector<std::uint8_t> m_image;
};

}  // namespace orbi::testing::akai
