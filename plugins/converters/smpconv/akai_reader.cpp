/*
 * Turns raw sectors into volume tables, directory lists, program summaries and sample bytes.
 * GetPartitionCount caches the partition size that block addressing multiplies by, and
 * HasPartition makes sure it is loaded. ReadVolumeList fills m_volumes for one partition, then
 * GetVolInfo walks a volume's directory into rows of m_lists. GetProgInfo needs both done first,
 * since it takes the header size from the volume type and matches zone names against the sample
 * rows. The next partition's read overwrites m_volumes and m_fat, so results must be used or
 * copied before moving on.
 */
#include "plugins/converters/smpconv/akai_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace orbi::smpconv {
namespace {

using orbi::conv::kSectorBytes;

constexpr char kAkaiCharacters[] = "0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ#+-.";
// The index is the Akai code: 0 is '0', 10 the blank, 11 'A', 40 '.'.
static_assert(sizeof kAkaiCharacters - 1 == 41);
constexpr char kCantRead[] = "Can't read from the CD";
constexpr unsigned kSignatureAt = 4;
constexpr WORD kSignatureStep = 3333;
constexpr unsigned kDirTypeAt = 16, kDirSizeAt = 17, kDirFirstAt = 20, kDirInUseAt = 22;

const char* Ordinal(unsigned k)
{
    return k == 1 ? "st" : k == 2 ? "nd" : k == 3 ? "rd" : "th";
}

}  // namespace

// Bytes 11, 12, 10 become "AB". A name of blanks only becomes an empty string, which GetProgInfo
// takes as a zone without a sample.
void AkaiToAscii(const BYTE* source, char* destination, unsigned length)
{
    for (unsigned i = 0; i < length; ++i)
        destination[i] = source[i] < sizeof kAkaiCharacters - 1 ? kAkaiCharacters[source[i]] : '_';
    unsigned end = length;
    while (end > 0 && destination[end - 1] == ' ')
        --end;
    destination[end] = '\0';
}

CAkaiReader::CAkaiReader(SectorSource& source, CAspiDevice* device)
    : m_source(source), m_device(device), m_fat(kAkaiFatBytes, 0)
{
}

CAkaiReader::~CAkaiReader()
{
    // The chain is made of raw nodes owned by the reader, so pointers from GetProgramChain end
    // here.
    FreeProgramChain();
    FreeVolumeLists();
}

// Returns false so that callers can write "return Fail(...)". A later success does not clear the
// text, so it is meaningful only right after a failing call.
bool CAkaiReader::Fail(const std::string& text)
{
    m_errorText = text;
    m_errorCode = kAkaiErrorCode;
    return false;
}

bool CAkaiReader::Read(DWORD lba, WORD sectors, BYTE* buffer, DWORD length)
{
    if (!m_source.ReadSectors(lba, sectors, buffer, length))
        return Fail(kCantRead);
    return true;
}

// Needs m_partitionSize loaded: while it is 0, every partition would resolve to the start of the
// disc. With a size of 1000, block 5 of partition 2 is (2000 + 5) * 4 = LBA 8020.
bool CAkaiReader::ReadBlock(WORD partition, DWORD block, BYTE* buffer)
{
    const DWORD lba = (DWORD{m_partitionSize} * partition + block) * kAkaiSectorsPerBlock;
    return Read(lba, kAkaiSectorsPerBlock, buffer, kAkaiBlockBytes);
}

// The sector count travels as a WORD, so count may be at most 16383 (65532 sectors).
bool CAkaiReader::ReadBlocks(WORD partition, DWORD block, DWORD count, BYTE* buffer)
{
    const DWORD lba = (DWORD{m_partitionSize} * partition + block) * kAkaiSectorsPerBlock;
    return Read(lba, static_cast<WORD>(count * kAkaiSectorsPerBlock), buffer, count * kAkaiBlockBytes);
}

// Looks in whichever partition's FAT was read last. The block must not exceed kAkaiLastBlock:
// entry 7679 ends at byte 17162 of the 18432 held.
WORD CAkaiReader::FatEntry(WORD block) const { return AkaiLe16(m_fat.data() + kAkaiFatAt + 2u * block); }

bool CAkaiReader::IsAkaiDisc()
{
    BYTE sector[kSectorBytes] = {};
    if (!Read(0, 1, sector, sizeof sector))
        return false;
    // Word i must be 3333 * (i + 1) cut to 16 bits: the first is 3333, and the twentieth, 66660,
    // is stored as 1124.
    for (unsigned i = 0; i < kAkaiSignatureWords; ++i)
        if (AkaiLe16(sector + kSignatureAt + 2 * i) != static_cast<WORD>(kSignatureStep * (i + 1)))
            return Fail("Not an Akai CD-ROM");
    return true;
}

// The address is set before IsAkaiDisc reads. Without a device the result is false. Cached
// partition information is not touched here; ResetPartitionInfo drops it.
bool CAkaiReader::SelectDrive(PackedScsiAddress address)
{
    if (m_device)
        m_device->SetAddress(address);
    if (m_device && IsAkaiDisc())
        return true;
    if (m_device) {
        m_device->ExitManager();
        m_device->SetAddress(0xFFFFFFFF);  // no drive stays selected
    }
    return false;
}

// Reads the disc only while the cache is empty; on failure count keeps the caller's value.
bool CAkaiReader::GetPartitionCount(WORD& count)
{
    if (m_partitionCount == 0 || m_partitionSize == 0) {
        if (!IsAkaiDisc())
            return false;
        BYTE sector[kSectorBytes] = {};
        if (!Read(kAkaiPartitionSector, 1, sector, sizeof sector))
            return false;
        const WORD parts = sector[kAkaiPartitionCountAt];
        const WORD size = AkaiLe16(sector + kAkaiPartitionSizeAt);
        if (parts == 0 || size == 0)
            return Fail("No partitions on the Akai CD-ROM");
        // Stored only after both values passed the zero test, so a failed attempt leaves the cache
        // empty and the next call tries again.
        m_partitionCount = parts;
        m_partitionSize = size;
    }
    count = m_partitionCount;
    return true;
}

// To be called when the disc may have changed: the next GetPartitionCount then checks the
// signature and reads the count and size again.
void CAkaiReader::ResetPartitionInfo()
{
    m_partitionCount = 0;
    m_partitionSize = 0;
}

// Besides the range test, this loads m_partitionSize, which the address calculations of the
// callers depend on.
bool CAkaiReader::HasPartition(WORD partition)
{
    WORD count = 0;
    if (!GetPartitionCount(count))
        return false;
    return partition < count || Fail("No such partition");
}

bool CAkaiReader::ReadVolumeList(WORD partition)
{
    BYTE sector[kSectorBytes] = {};
    if (!HasPartition(partition))
        return false;
    if (!Read(DWORD{m_partitionSize} * partition * kAkaiSectorsPerBlock, 1, sector, sizeof sector))
        return false;
    // The table fits the one sector read: 100 entries of 16 bytes from offset 202 end at 1802,
    // where the FAT begins. Only name, type and first block are replaced; list pointers and counts
    // stay as they were.
    for (unsigned v = 0; v < kAkaiVolumes; ++v) {
        const BYTE* e = sector + kAkaiVolumeTableAt + v * kAkaiVolumeEntryBytes;
        AkaiVolumeEntry& row = m_volumes[v];
        AkaiToAscii(e, row.name, kAkaiNameBytes);
        row.type = e[12];
        row.firstBlock = AkaiLe16(e + 14);
    }
    return true;
}

// The FAT shares the partition's first sectors with the volume table, hence the same LBA as in
// ReadVolumeList. It is read afresh on each call.
bool CAkaiReader::ReadFat(WORD partition)
{
    if (!HasPartition(partition))
        return false;
    const DWORD lba = DWORD{m_partitionSize} * partition * kAkaiSectorsPerBlock;
    return Read(lba, kAkaiFatBytes / kSectorBytes, m_fat.data(), kAkaiFatBytes);
}

// Follows the chain through at most three blocks, placing block k at (k - 1) * 8192. Blocks
// already read stay in the buffer when a later step fails.
int CAkaiReader::GetProgBlock(WORD partition, WORD firstBlock, BYTE* buffer)
{
    if (!ReadFat(partition))
        return 0;
    WORD n = firstBlock;
    for (unsigned k = 1;; ++k) {
        // An end mark is accepted from the second step on, as a program has at least one block.
        // Any other value above 7679 cannot index the FAT.
        if ((n == kAkaiEndOfFile && k == 1) || (n != kAkaiEndOfFile && n > kAkaiLastBlock)) {
            char text[96];
            std::snprintf(text, sizeof text, "Invalid %u%s Program Block Index Encountered: %X", k, Ordinal(k), n);
            Fail(text);
            return 2;
        }
        if (n == kAkaiEndOfFile)
            return 1;
        // Reached at step 4 with a valid block number: a fourth block would overrun the
        // three-block buffer.
        if (k > 3) {
            Fail("Did not hit a terminating Program Block Index");
            return 2;
        }
        if (!ReadBlock(partition, n, buffer + (k - 1) * kAkaiBlockBytes))
            return 0;
        n = FatEntry(n);
    }
}

// All disc reads come before the first field is filled, so a false return leaves info blank.
bool CAkaiReader::GetProgInfo(WORD partition, WORD volume, WORD firstBlock, AkaiProgramInfo& info)
{
    info = AkaiProgramInfo{};
    if (volume >= kAkaiVolumes || !ReadFat(partition))
        return false;
    const AkaiVolumeEntry& vol = m_volumes[volume];
    const unsigned header = AkaiHeaderBytes(vol.type);
    std::vector<BYTE> buffer(kAkaiProgramBytes, 0);
    if (firstBlock > kAkaiLastBlock)
        return Fail("Bad FAT offset");
    if (!ReadBlock(partition, firstBlock, buffer.data()))
        return false;
    // The keygroups must fit the records and the three-block buffer.
    const unsigned keygroups =
        std::min<unsigned>({buffer[akai::kProgKeygroups], kAkaiMaxKeygroups, kAkaiProgramBytes / header - 1});
    // Further blocks are read as far as the keygroups reach into them.
    const DWORD bytes = header * (keygroups + 1);
    // With 150-byte headers, 60 keygroups need 150 * 61 = 9150 bytes, so a second block is read;
    // 50 need 7650 and the first is enough.
    WORD block = firstBlock;
    for (DWORD b = 1; b * kAkaiBlockBytes < bytes; ++b) {
        block = FatEntry(block);
        if (block > kAkaiLastBlock) {
            orbi::UserPrompt("Bad FAT offset", b == 1 ? "Err -556a" : "Err -556b");
            return Fail("Bad FAT offset");
        }
        if (!ReadBlock(partition, block, buffer.data() + b * kAkaiBlockBytes))
            return false;
    }

    unsigned zones = 0;
    // The first value found seeds each range; starting from the zeros in info would hold the low
    // ends at 0.
    bool anyKey = false, anyVelocity = false;
    info.keygroupCount = static_cast<BYTE>(keygroups);
    for (unsigned i = 0; i < keygroups; ++i) {
        const BYTE* kg = buffer.data() + header * (i + 1);
        AkaiKeygroupInfo& k = info.keygroups[i];
        k.lowKey = kg[akai::kKgLowKey];
        k.highKey = kg[akai::kKgHighKey];
        k.used = 1;
        info.lowKey = anyKey ? std::min(info.lowKey, k.lowKey) : k.lowKey;
        info.highKey = anyKey ? std::max(info.highKey, k.highKey) : k.highKey;
        anyKey = true;
        for (unsigned z = 0; z < kAkaiZones; ++z) {
            const BYTE* zone = kg + akai::kKgZones + z * akai::kZoneBytes;
            char name[kAkaiNameBytes + 1];
            AkaiToAscii(zone + akai::kZoneName, name, kAkaiNameBytes);
            // Without sample lists (GetVolInfo not run, or FreeVolumeLists called) no zone counts,
            // while the key ranges are still filled.
            if (!name[0] || !vol.samples)
                continue;
            bool found = false;
            for (unsigned s = 0; s < vol.sampleCount && !found; ++s)
                found = std::strcmp(vol.samples[s].name, name) == 0;
            if (!found)
                continue;
            AkaiZoneInfo& r = k.zones[z];
            r.lowVelocity = zone[akai::kZoneLowVel];
            r.highVelocity = zone[akai::kZoneHighVel];
            // A reversed velocity range marks the zone unused and keeps it out of the program's
            // range, yet it still counts towards the average.
            r.used = r.highVelocity < r.lowVelocity ? 0 : 1;
            r.zone = static_cast<BYTE>(z);
            ++zones;
            if (r.used) {
                info.lowVelocity = anyVelocity ? std::min(info.lowVelocity, r.lowVelocity) : r.lowVelocity;
                info.highVelocity = anyVelocity ? std::max(info.highVelocity, r.highVelocity) : r.highVelocity;
                anyVelocity = true;
            }
        }
    }
    // Whole-number division: 7 zones over 2 keygroups give 3.
    info.averageZones = keygroups ? static_cast<BYTE>(zones / keygroups) : 0;
    return true;
}

// Starts from the firstBlock that ReadVolumeList stored, so that must have run for the same
// partition. The directory is read in consecutive blocks, without the FAT. The result points into
// the reader's own table and is refilled by the next call for that volume.
AkaiVolumeEntry* CAkaiReader::GetVolInfo(WORD partition, WORD volume)
{
    if (volume >= kAkaiVolumes || (m_lists.empty() && !AllocVolumeLists()))
        return nullptr;
    if (!HasPartition(partition))
        return nullptr;
    AkaiVolumeEntry& vol = m_volumes[volume];
    vol.programCount = 0;
    vol.sampleCount = 0;
    std::vector<BYTE> buffer(kAkaiBlockBytes + kAkaiDirEntryBytes, 0);
    DWORD block = vol.firstBlock;
    // The walk stops at the partition's last block.
    if (block >= m_partitionSize) {
        Fail("Bad volume directory block");
        return nullptr;
    }
    if (!ReadBlock(partition, block, buffer.data()))
        return nullptr;
    DWORD have = kAkaiBlockBytes, at = 0;
    for (;;) {
        // 8192 is no multiple of 24: after 341 entries 8 bytes remain. They move to the front and
        // the next block is read behind them, which is why the buffer has 24 spare bytes.
        if (at + kAkaiDirEntryBytes > have) {
            if (++block >= m_partitionSize)
                break;
            const DWORD tail = have - at;
            std::memmove(buffer.data(), buffer.data() + at, tail);
            if (!ReadBlock(partition, block, buffer.data() + tail))
                return nullptr;
            have = tail + kAkaiBlockBytes;
            at = 0;
        }
        const BYTE* e = buffer.data() + at;
        at += kAkaiDirEntryBytes;
        const BYTE type = e[kDirTypeAt];
        const WORD first = AkaiLe16(e + kDirFirstAt);
        // An entry of type 0 ends the directory unless both its first block and its in-use word
        // are set; then it is only skipped.
        if (type == 0) {
            if (first == 0 || AkaiLe16(e + kDirInUseAt) == 0)
                break;
            continue;
        }
        // The top bit is ignored, so 0x70 and 0xF0 both count as 'p'. Entries beyond the list
        // limits are passed over.
        const BYTE kind = type & 0x7F;
        if (kind == 'p') {
            if (vol.programCount < kAkaiMaxPrograms) {
                AkaiFileRow& row = vol.programs[vol.programCount++];
                AkaiToAscii(e, row.name, kAkaiNameBytes);
                row.size = 0;
                row.firstBlock = first;
            }
        } else if (kind == 's') {
            if (vol.sampleCount < kAkaiMaxSamples) {
                AkaiFileRow& row = vol.samples[vol.sampleCount++];
                AkaiToAscii(e, row.name, kAkaiNameBytes);
                row.size = AkaiLe24(e + kDirSizeAt);
                row.firstBlock = first;
            }
        } else if (!std::strchr("cdqtx", kind) || kind == 0) {
            // An unknown type ends the walk and the rows so far are returned. Kind 0 (type 0x80)
            // needs its own test because strchr also finds the terminating NUL.
            break;
        }
    }
    return &vol;
}

// A size of 0 succeeds with an empty result once the FAT is read. A chain that ends before size
// bytes fails, since the end mark is above kAkaiLastBlock, and out then keeps the part already
// read.
bool CAkaiReader::ReadSampleFile(WORD partition, WORD firstBlock, DWORD size, std::vector<BYTE>& out)
{
    out.clear();
    if (!ReadFat(partition))
        return false;
    std::vector<BYTE> block(kAkaiBlockBytes);
    WORD n = firstBlock;
    // A chain longer than the partition's blocks loops.
    for (DWORD blocks = 0; out.size() < size; ++blocks) {
        if (n > kAkaiLastBlock || blocks > kAkaiLastBlock)
            return Fail("Bad FAT offset");
        if (!ReadBlock(partition, n, block.data()))
            return false;
        // A size of 10000 takes 8192 bytes, then 1808.
        const DWORD take = std::min<DWORD>(kAkaiBlockBytes, size - static_cast<DWORD>(out.size()));
        out.insert(out.end(), block.begin(), block.begin() + take);
        n = FatEntry(n);
    }
    return true;
}

// One array serves all volumes, 640 rows each: volume 2 has its programs from row 1280 and its
// samples from row 1408. The vector must not be resized while these pointers are in use.
bool CAkaiReader::AllocVolumeLists()
{
    m_lists.assign(std::size_t{kAkaiVolumes} * (kAkaiMaxPrograms + kAkaiMaxSamples), AkaiFileRow{});
    for (unsigned v = 0; v < kAkaiVolumes; ++v) {
        m_volumes[v].programs = m_lists.data() + std::size_t{v} * (kAkaiMaxPrograms + kAkaiMaxSamples);
        m_volumes[v].samples = m_volumes[v].programs + kAkaiMaxPrograms;
    }
    return true;
}

// Names, types and first blocks survive, so GetVolInfo can allocate and fill the lists again.
void CAkaiReader::FreeVolumeLists()
{
    for (AkaiVolumeEntry& v : m_volumes) {
        v.programs = nullptr;
        v.samples = nullptr;
        v.programCount = 0;
        v.sampleCount = 0;
    }
    m_lists.clear();
    m_lists.shrink_to_fit();
}

// Replaces the previous chain with one node per chosen row, in list order. A row that cannot be
// read back stops the build, and the nodes made before it stay until FreeProgramChain.
bool CAkaiReader::BuildProgramChain(AkaiProgramRows& rows)
{
    FreeProgramChain();
    const std::string title = rows.WindowText();
    // Lists with these two titles are taken whole, whatever is selected.
    const bool all = title == "Bot" || title == "Scratch";
    AkaiProgramNode** tail = &m_chain;
    for (int i = 0; i < rows.Count(); ++i) {
        if (!all && !rows.Selected(i))
            continue;
        AkaiProgramRow row;
        if (!rows.Row(i, row)) {
            orbi::UserPrompt("Couldn't select item", "");
            return Fail("Couldn't select item");
        }
        auto* node = new AkaiProgramNode;
        node->program.assign(kAkaiProgramBytes, 0);
        node->partition = row.partition;
        node->volume = row.volume;
        node->programIndex = row.programIndex;
        node->info = row.info;
        *tail = node;
        // The node is linked before the disc is read, so when reading fails it stays in the chain
        // with its info and a program buffer still zero or partly filled.
        tail = &node->next;
        // Rows may come from different partitions, so the volume table is reloaded for each one.
        if (row.volume >= kAkaiVolumes || !ReadVolumeList(row.partition) || !GetVolInfo(row.partition, row.volume))
            continue;
        const AkaiVolumeEntry& vol = m_volumes[row.volume];
        node->keygroupSize = AkaiHeaderBytes(vol.type);
        if (row.programIndex < vol.programCount)
            GetProgBlock(row.partition, vol.programs[row.programIndex].firstBlock, node->program.data());
    }
    return true;
}

void CAkaiReader::FreeProgramChain()
{
    while (m_chain) {
        // The link is saved first, because delete destroys the node that holds it.
        AkaiProgramNode* next = m_chain->next;
        delete m_chain;
        m_chain = next;
    }
}

}  // namespace orbi::smpconv
