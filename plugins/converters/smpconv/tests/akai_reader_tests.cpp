// The Akai reader over generated images: through the hardware layer's real ASPI entry points
// on a simulated drive, and from memory for malformed images.
#include "plugins/converters/smpconv/akai_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "testing/akai_image.h"
#include "testing/scsi_disc.h"

namespace {

using orbi::conv::PackScsiAddress;
using orbi::smpconv::AkaiProgramInfo;
using orbi::smpconv::AkaiToAscii;
using orbi::smpconv::CAkaiReader;
using orbi::smpconv::CAspiDevice;
using orbi::smpconv::SectorSource;
using orbi::testing::akai::Image;
using orbi::testing::akai::Keygroup;
using orbi::testing::akai::Program;
using orbi::testing::akai::Zone;
using orbi::testing::scsi::Disc;
using orbi::testing::scsi::DiscDrive;
using orbi::testing::scsi::DiscDrives;
using orbi::testing::scsi::PrivatePath;
using Memory = orbi::testing::akai::MemorySectors<SectorSource>;

// Blocks per partition, so partition n starts at block n * 600. The images are laid out with it
// and the unreadable-sector test computes its address from it.
constexpr std::uint16_t kPartSize = 600;

// The zones cover the outcomes that the program summary distinguishes: two with a matching sample,
// one whose sample does not exist, a blank one, and one whose low velocity 100 is above its high
// velocity 20.
const Program kPiano{"PIANO",
                     {{36, 59, {{"PIANO C3", 0, 63}, {"PIANO E3", 64, 127}, {"MISSING", 0, 127}, {}}},
                      {60, 96, {{"PIANO C3", 100, 20}}}}};

// Gives names such as P007 or S211. The buffer holds the prefix, up to six digits and the
// terminator; snprintf cuts off anything longer.
std::string Numbered(char prefix, int n)
{
    char text[8];
    std::snprintf(text, sizeof text, "%c%03d", prefix, n);
    return text;
}

// Marks every block of a file with its ordinal in the first bytes after the header.
std::vector<std::uint8_t> Blocks(unsigned count)
{
    // Offset 200 lies behind both header sizes, 150 and 192. The rest stays zero, so a block that
    // was not copied can be told from one that was: block 2 carries 0xA2.
    std::vector<std::uint8_t> bytes(count * orbi::testing::akai::kBlock, 0);
    for (unsigned i = 0; i < count; ++i)
        bytes[i * orbi::testing::akai::kBlock + 200] = static_cast<std::uint8_t>(0xA0 + i);
    return bytes;
}

// Builds the disc that the fixture mounts. The block numbers, sizes and entry positions written
// here are the expected values of the tests below, so a change here has to be carried over to
// them.
Image Disc3()
{
    Image im;
    im.Signature();
    im.Partitions(3, kPartSize);
    // Partition 0, volume 0: an S1000 volume.
    im.Volume(0, 0, "STRINGS", 1, 10);
    im.DirEntry(0, 10, 0, "PIANO", 'p', 0, 100);
    im.File(0, {100}, Image::ProgramBytes(kPiano, 150));
    im.DirEntry(0, 10, 1, "TWO", 'p', 0, 101);
    im.File(0, {101, 102}, Blocks(2));
    im.DirEntry(0, 10, 2, "THREE", 'p', 0, 103);
    im.File(0, {103, 104, 105}, Blocks(3));
    im.DirEntry(0, 10, 3, "FOUR", 'p', 0, 106);
    im.File(0, {106, 107, 108, 109}, Blocks(4));
    // The first block is 0xC000, the value that ends a chain in the FAT, so this program is listed
    // but has no data to follow.
    im.DirEntry(0, 10, 4, "NOSTART", 'p', 0, 0xC000);
    // The size is the 150-byte header plus 5000 words of two bytes, 10150 in all. That exceeds one
    // block of 8192 bytes, hence the two blocks 200 and 201.
    im.DirEntry(0, 10, 5, "PIANO C3", 's', 150 + 2 * 5000, 200);
    im.File(0, {200, 201}, Image::SampleBytes(150, 5000, 48, 44100));
    im.DirEntry(0, 10, 6, "PIANO E3", 's', 150 + 200, 202);
    im.File(0, {202}, Image::SampleBytes(150, 100, 52, 0));
    // Kind 'c' is neither program nor sample, and the entry after it has kind 0. LATE follows
    // both, so it is found only if reading goes on past them.
    im.DirEntry(0, 10, 7, "CURVE", 'c', 10, 203);
    im.DirEntry(0, 10, 8, "GAP", 0, 0, 5, 7);
    im.DirEntry(0, 10, 9, "LATE", 's', 20, 204);
    // Volume 1: an S3000 volume with a three-block program.
    im.Volume(0, 1, "S3K", 3, 20);
    // With 192 bytes for the header and for each of the 90 keygroups, the program takes 17472
    // bytes, which is more than two blocks.
    Program big{"KG90", {}};
    for (int i = 0; i < 90; ++i)
        big.keygroups.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i + 1), {{"SAW", 10, 90}}});
    // The kinds 0xF0 and 0xF3 are 'p' and 's' with the top bit set, the form used in this S3000
    // volume.
    im.DirEntry(0, 20, 0, "KG90", 0xF0, 0, 110);
    im.File(0, {110, 111, 112}, Image::ProgramBytes(big, 192));
    im.DirEntry(0, 20, 1, "SAW", 0xF3, 192 + 20, 205);
    // Volume 2: 130 programs and 515 samples over two directory blocks.
    im.Volume(0, 2, "BIG", 1, 30);
    // The sizes and first blocks are derived from the entry number so that a shifted entry shows.
    // The first blocks run up to 944, beyond the partition's 600, which does no harm because these
    // files are listed but not read.
    for (int i = 0; i < 645; ++i)
        im.DirEntry(0, 30, i, i < 130 ? Numbered('P', i) : Numbered('S', i - 130), i < 130 ? 'p' : 's',
                    i < 130 ? 0 : 1000 + i, static_cast<std::uint16_t>(300 + i));
    // Partition 1.
    im.Volume(1, 0, "P1VOL", 1, 10);
    im.DirEntry(1, 10, 0, "ONLY", 'p', 0, 11);
    im.Fat(1, 11, 0xC000);
    return im;
}

// Puts a reader on a simulated drive holding the disc above. The image file is written once for
// the suite, while the drive, the device and the reader are made anew for each test.
class AkaiReader : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_image = PrivatePath("akai3.img");
        ASSERT_TRUE(Disc3().WriteFile(s_image));
    }
    void SetUp() override
    {
        // Prompts are recorded and answered with OK, so no dialog waits for a user and a test can
        // check that none came up.
        m_previous = orbi::SetPromptHandler([this](const orbi::PromptRequest& r) {
            prompts.push_back(r);
            return IDOK;
        });
        disc = std::make_shared<Disc>();
        disc->Insert(s_image);
        // The drive sits at target 1 under the letter E, matching the address selected below. The
        // lists counter is shared with the drives and counts how often their list is read.
        auto drives = std::make_unique<DiscDrives>(std::vector<DiscDrive>{{'E', {0, 0, 1, 0}, disc}}, lists);
        // The simulated drives are installed before the device is created, so the device finds
        // them from its first call.
        SetAspiDrives(std::move(drives));
        device = std::make_unique<CAspiDevice>();
        // The device is passed twice, as the source of sectors and as the drive to select. The
        // tests of malformed images pass a source alone.
        reader = std::make_unique<CAkaiReader>(*device, device.get());
        ASSERT_TRUE(reader->SelectDrive(PackScsiAddress('E', 0, 0, 1)));
        ASSERT_TRUE(reader->AllocVolumeLists());
    }
    void TearDown() override
    {
        // The reader refers to the device, so it goes first, and the drives are withdrawn after
        // both. The prompt handler captures this fixture and must not outlive it.
        reader.reset();
        device.reset();
        SetAspiDrives(nullptr);
        orbi::SetPromptHandler(m_previous);
    }

    static inline std::string s_image;
    // Shared with the drive, so a test can change the inserted image or make a sector unreadable
    // while the reader is in use.
    std::shared_ptr<Disc> disc;
    std::shared_ptr<std::atomic<int>> lists = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<CAspiDevice> device;
    std::unique_ptr<CAkaiReader> reader;
    std::vector<orbi::PromptRequest> prompts;

private:
    orbi::PromptHandler m_previous;
};

TEST_F(AkaiReader, SignatureDecidesAndAFailedSelectionLeavesNoDrive)
{
    // The value -1 leaves the signature intact. Any other value spoils one word: word 1, at byte
    // 6, becomes 6667, one more than 3333 * 2. Larger products are cut to 16 bits.
    for (int word : {-1, 0, 1, 48, 96}) {
        Image im = Disc3();
        if (word >= 0)
            im.Put16(4 + 2 * word, static_cast<std::uint16_t>(3333 * (word + 1) + 1));
        const std::string path = PrivatePath("sig.img");
        ASSERT_TRUE(im.WriteFile(path));
        disc->Insert(path);
        // Forgets what was read from the disc inserted before.
        reader->ResetPartitionInfo();
        const int listed = *lists;
        EXPECT_EQ(reader->SelectDrive(PackScsiAddress('E', 0, 0, 1)), word < 0) << word;
        // ExitAspiManager has the next call read the drive list again.
        device->CheckSupport();
        // The counter was taken before the selection. After a success the list is not read again;
        // after a failure CheckSupport reads it once more.
        EXPECT_EQ(*lists, listed + (word < 0 ? 0 : 1)) << word;
        if (word >= 0) {
            // 255 for both adapter and target is the state without a selected drive.
            EXPECT_EQ(device->Adapter(), 255);
            EXPECT_EQ(device->Target(), 255);
        } else {
            EXPECT_EQ(device->Target(), 1);
        }
    }
}

TEST_F(AkaiReader, PartitionsAndVolumes)
{
    // A later partition read before the partition information is known.
    reader->ResetPartitionInfo();
    // Where partition 1 starts depends on the partition size, so the reader has to fetch that by
    // itself after the reset.
    ASSERT_TRUE(reader->ReadVolumeList(1));
    EXPECT_STREQ(reader->Volumes()[0].name, "P1VOL");
    reader->ResetPartitionInfo();
    ASSERT_TRUE(reader->ReadFat(1));
    // The FAT starts at byte 1802 with two bytes per block, so the entry of block 11 is at 1824.
    // It holds the end mark, as the file has one block.
    EXPECT_EQ(orbi::smpconv::AkaiLe16(reader->Fat() + 1802 + 2 * 11), 0xC000);
    reader->ResetPartitionInfo();
    ASSERT_TRUE(reader->ReadFat(0));
    // Block 101 points to 102, the second block of the program TWO.
    EXPECT_EQ(orbi::smpconv::AkaiLe16(reader->Fat() + 1802 + 2 * 101), 102);
    WORD count = 0;
    ASSERT_TRUE(reader->GetPartitionCount(count));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(reader->PartitionSize(), kPartSize);
    ASSERT_TRUE(reader->ReadVolumeList(0));
    EXPECT_STREQ(reader->Volumes()[0].name, "STRINGS");
    EXPECT_EQ(reader->Volumes()[1].type, 3);
    EXPECT_EQ(reader->Volumes()[2].firstBlock, 30);
    EXPECT_STREQ(reader->Volumes()[3].name, "000000000000");  // all zero bytes
    EXPECT_TRUE(reader->Volumes()[2].Used());
    // The unused slot still has a readable name, because zero bytes convert to the digit 0. The
    // name therefore cannot tell whether a volume exists.
    EXPECT_FALSE(reader->Volumes()[3].Used());
    ASSERT_TRUE(reader->ReadVolumeList(1));
    EXPECT_STREQ(reader->Volumes()[0].name, "P1VOL");
    // The partition index counts from 0, so 3 is the first one beyond the three on the disc.
    EXPECT_FALSE(reader->ReadVolumeList(3));

    // Types 2, 3 and 4 have the longer header. An unknown type such as 9 falls back to 150 bytes.
    struct {
        BYTE type;
        unsigned header;
    } const headers[] = {{1, 150}, {0, 150}, {9, 150}, {3, 192}, {2, 192}, {4, 192}};
    for (const auto& h : headers)
        EXPECT_EQ(orbi::smpconv::AkaiHeaderBytes(h.type), h.header) << int{h.type};
}

TEST_F(AkaiReader, DirectoriesEqualWhatWasWritten)
{
    ASSERT_TRUE(reader->ReadVolumeList(0));
    auto* v0 = reader->GetVolInfo(0, 0);
    ASSERT_NE(v0, nullptr);
    // Asserted and not just expected, because the loop below would otherwise read entries that
    // were not filled.
    ASSERT_EQ(v0->programCount, 5);
    const char* programs[] = {"PIANO", "TWO", "THREE", "FOUR", "NOSTART"};
    const WORD firsts[] = {100, 101, 103, 106, 0xC000};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(v0->programs[i].name, programs[i]);
        EXPECT_EQ(v0->programs[i].firstBlock, firsts[i]);
    }
    ASSERT_EQ(v0->sampleCount, 3);
    EXPECT_STREQ(v0->samples[0].name, "PIANO C3");
    EXPECT_EQ(v0->samples[0].size, 10150u);
    EXPECT_EQ(v0->samples[1].firstBlock, 202);
    EXPECT_STREQ(v0->samples[2].name, "LATE");  // after a skipped kind and a gap

    auto* v1 = reader->GetVolInfo(0, 1);
    ASSERT_NE(v1, nullptr);
    EXPECT_EQ(v1->programCount, 1);
    EXPECT_EQ(v1->sampleCount, 1);
    EXPECT_STREQ(v1->samples[0].name, "SAW");

    // 645 entries: entry 341 straddles the two blocks; 128 programs and 512 samples kept.
    auto* v2 = reader->GetVolInfo(0, 2);
    ASSERT_NE(v2, nullptr);
    // The volume holds 130 programs and 515 samples, so the last two programs and the last three
    // samples are dropped. Samples are still collected after the program list is full.
    EXPECT_EQ(v2->programCount, 128);
    EXPECT_EQ(v2->sampleCount, 512);
    EXPECT_STREQ(v2->programs[127].name, "P127");
    // Entries take 24 bytes, so entry 341 starts at 8184 with 8 bytes in the first block and 16 in
    // the second. It is sample 341 - 130 = 211, and its size is 1000 + 341.
    EXPECT_STREQ(v2->samples[341 - 130].name, "S211");
    EXPECT_EQ(v2->samples[341 - 130].size, 1341u);
    EXPECT_EQ(v2->samples[341 - 130].firstBlock, 641);
    EXPECT_STREQ(v2->samples[511].name, "S511");
}

TEST_F(AkaiReader, ProgramChains)
{
    // Result 1 is a chain that ended properly and 2 a broken one; the unreadable-sector test gets
    // 0. The blocks member is the number of blocks that reach the buffer, also for a broken chain:
    // the four-block program at 106 still delivers its first three.
    struct Case {
        WORD first;
        int result;
        unsigned blocks;
        const char* message;
    } const cases[] = {
        {100, 1, 1, nullptr},
        {101, 1, 2, nullptr},
        {103, 1, 3, nullptr},
        {106, 2, 3, "Did not hit a terminating Program Block Index"},
        {0xC000, 2, 0, "Invalid 1st Program Block Index Encountered: C000"},
        {7680, 2, 0, "Invalid 1st Program Block Index Encountered: 1E00"},
    };
    for (const Case& c : cases) {
        prompts.clear();
        // The buffer is cleared for each case, so blocks beyond the end of a chain must still read
        // as zero.
        std::vector<BYTE> buffer(orbi::smpconv::kAkaiProgramBytes, 0);
        EXPECT_EQ(reader->GetProgBlock(0, c.first, buffer.data()), c.result) << c.first;
        // Block 100 holds a real program without the marks that Blocks() sets, so only its result
        // is checked.
        if (c.first != 100) {
            for (unsigned b = 0; b < 3; ++b)
                EXPECT_EQ(buffer[b * 8192 + 200], b < c.blocks ? 0xA0 + b : 0) << c.first << " " << b;
        }
        // The chain's fault is the reader's error; whoever reads the program says it, once.
        EXPECT_TRUE(prompts.empty());
        if (c.message) {
            EXPECT_EQ(reader->ErrorText(), c.message);
        }
    }
}

TEST_F(AkaiReader, ProgramSummaryEqualsWhatWasWritten)
{
    ASSERT_TRUE(reader->ReadVolumeList(0));
    // The zones refer to samples by name, so the volume's directory has to be read before the
    // summary can match them.
    ASSERT_NE(reader->GetVolInfo(0, 0), nullptr);
    AkaiProgramInfo info;
    ASSERT_TRUE(reader->GetProgInfo(0, 0, 100, info));
    EXPECT_EQ(info.keygroupCount, 2);
    EXPECT_EQ(info.keygroups[0].lowKey, 36);
    EXPECT_EQ(info.keygroups[0].highKey, 59);
    EXPECT_EQ(info.keygroups[0].used, 1u);
    const auto& z = info.keygroups[0].zones;
    // The last value is the position of the sample in the volume's list: PIANO C3 is 0 and PIANO
    // E3 is 1.
    EXPECT_EQ(std::make_tuple(z[0].lowVelocity, z[0].highVelocity, z[0].used, z[0].zone), std::make_tuple(0, 63, 1u, 0));
    EXPECT_EQ(std::make_tuple(z[1].lowVelocity, z[1].highVelocity, z[1].used, z[1].zone), std::make_tuple(64, 127, 1u, 1));
    // None of the values can be negative, so a sum of zero means that each one is zero. The zone
    // with the missing sample was written with a high velocity of 127, which is not taken over.
    EXPECT_EQ(z[2].used + z[2].highVelocity + z[3].used + z[3].highVelocity, 0u);  // no such sample; blank
    const auto& y = info.keygroups[1].zones[0];
    // The sample exists, but the velocity range is upside down. The zone keeps its two values and
    // is not counted as used.
    EXPECT_EQ(std::make_tuple(y.lowVelocity, y.highVelocity, y.used), std::make_tuple(100, 20, 0u));
    EXPECT_EQ(info.lowKey, 36);
    EXPECT_EQ(info.highKey, 96);
    EXPECT_EQ(info.lowVelocity, 0);
    EXPECT_EQ(info.highVelocity, 127);
    // Two used zones in the first keygroup and none in the second make 2 / 2 = 1.
    EXPECT_EQ(info.averageZones, 1);

    // An S3000 program over three blocks.
    ASSERT_NE(reader->GetVolInfo(0, 1), nullptr);
    ASSERT_TRUE(reader->GetProgInfo(0, 1, 110, info));
    EXPECT_EQ(info.keygroupCount, 90);
    // The last keygroup starts at 192 + 89 * 192 = 17280, behind the first two blocks, so it is
    // right only if the third block was read too.
    EXPECT_EQ(info.keygroups[89].lowKey, 89);
    EXPECT_EQ(info.keygroups[89].zones[0].used, 1u);
    EXPECT_EQ(info.keygroups[89].zones[0].highVelocity, 90);
    EXPECT_EQ(info.highKey, 90);
    EXPECT_EQ(info.averageZones, 1);
}

TEST_F(AkaiReader, SampleWordsCountUp)
{
    std::vector<BYTE> bytes;
    ASSERT_TRUE(reader->ReadSampleFile(0, 200, 10150, bytes));
    ASSERT_EQ(bytes.size(), 10150u);
    EXPECT_EQ(bytes[2], 48);
    EXPECT_EQ(orbi::smpconv::AkaiLe32(bytes.data() + 26), 5000u);
    EXPECT_EQ(orbi::smpconv::AkaiLe16(bytes.data() + 138), 44100);
    // Word 4021 is the first one in the second block, since (8192 - 150) / 2 = 4021. Counting
    // values reveal a lost or repeated byte at that border. The assertion stops at the first
    // mismatch.
    for (unsigned k = 0; k < 5000; ++k)
        ASSERT_EQ(orbi::smpconv::AkaiLe16(bytes.data() + 150 + 2 * k), k) << k;
}

TEST_F(AkaiReader, UnreadableSectorFailsEveryRead)
{
    // A block consists of four sectors of 2048 bytes. This is sector 405, the second one of block
    // 101, so the read fails in the middle of a block.
    disc->SetUnreadable((kPartSize * 0 + 101) * 4 + 1);
    std::vector<BYTE> buffer(orbi::smpconv::kAkaiProgramBytes, 0);
    EXPECT_EQ(reader->GetProgBlock(0, 101, buffer.data()), 0);
    EXPECT_EQ(reader->ErrorText(), "Can't read from the CD");
    EXPECT_EQ(reader->ErrorCode(), 16);
    disc->SetUnreadable(0);
    // Drops the partition information already held, so that the next calls have to go to the disc,
    // where sector 0 now fails.
    reader->ResetPartitionInfo();
    WORD count = 0;
    EXPECT_FALSE(reader->GetPartitionCount(count));
    EXPECT_FALSE(reader->ReadVolumeList(0));
}

TEST_F(AkaiReader, ProgramChainFromRows)
{
    // Stands in for the program list window with three rows, the middle one selected. The row
    // number serves as the program's index in volume 0, so row 1 is the program TWO.
    struct Rows : orbi::smpconv::AkaiProgramRows {
        std::string title;
        std::string WindowText() override { return title; }
        int Count() override { return 3; }
        bool Selected(int row) override { return row == 1; }
        bool Row(int row, orbi::smpconv::AkaiProgramRow& out) override
        {
            out.partition = 0;
            out.volume = 0;
            out.programIndex = static_cast<WORD>(row);
            return true;
        }
    } rows;
    rows.title = "Top";
    // With the title "Top" the chain is made from the selected row alone. No volume list or
    // directory was read before, so the call has to load them itself.
    ASSERT_TRUE(reader->BuildProgramChain(rows));
    auto* node = reader->GetProgramChain();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->programIndex, 1);
    EXPECT_EQ(node->keygroupSize, 150u);
    // The mark of the second block shows that the node holds the whole two-block program.
    EXPECT_EQ(node->program[8192 + 200], 0xA1);
    EXPECT_EQ(node->next, nullptr);
    rows.title = "Bot";
    // With the title "Bot" all rows are taken, selected or not. The new chain replaces the old
    // one: it starts at index 0 and has three nodes, not four.
    ASSERT_TRUE(reader->BuildProgramChain(rows));
    int n = 0;
    for (auto* p = reader->GetProgramChain(); p; p = p->next)
        EXPECT_EQ(p->programIndex, n++);
    EXPECT_EQ(n, 3);
}

TEST(AkaiNames, ConvertThroughTheTable)
{
    // In the last case code 0 gives the digit 0, code 40 the full stop and code 10 a blank. Codes
    // from 41 up give an underscore, and the trailing blanks are cut off.
    struct Case {
        std::vector<BYTE> bytes;
        const char* text;
    } const cases[] = {
        {orbi::testing::akai::Name("PIANO"), "PIANO"},
        {orbi::testing::akai::Name(""), ""},
        {orbi::testing::akai::Name("A#+-.9 Z"), "A#+-.9 Z"},
        {{0, 41, 0x80, 0xFF, 40, 10, 10, 10, 10, 10, 10, 10}, "0___."},
    };
    for (const Case& c : cases) {
        // Twelve characters and the terminator.
        char out[13];
        AkaiToAscii(c.bytes.data(), out, 12);
        EXPECT_STREQ(out, c.text);
    }
}

// Small images, each broken in one way, read from memory.
Image Small()
{
    // A sound disc with one partition of 64 blocks, one program and one sample. The sample's size
    // of 300 is the 150-byte header plus 75 words.
    Image im;
    im.Signature();
    im.Partitions(1, 64);
    im.Volume(0, 0, "V", 1, 10);
    im.DirEntry(0, 10, 0, "P", 'p', 0, 20);
    im.DirEntry(0, 10, 1, "S", 's', 300, 30);
    Program p{"P", {{0, 127, {{"S", 0, 127}}}}};
    im.File(0, {20}, Image::ProgramBytes(p, 150));
    im.File(0, {30}, Image::SampleBytes(150, 75, 60, 0));
    im.Put8(63 * 8192 + 8191, 0);  // the image covers the whole partition
    return im;
}

TEST(AkaiMalformed, FailOrStayBounded)
{
    // Each case spoils a fresh image and then questions a new reader. An ASSERT inside a check
    // leaves just that lambda, and the remaining cases still run.
    struct Case {
        const char* what;
        std::function<void(Image&)> breakIt;
        std::function<void(CAkaiReader&)> check;
    } const cases[] = {
        {"partition count 0", [](Image& im) { im.Put8(8 * 2048 + 1280, 0); },
         [](CAkaiReader& r) {
             WORD n = 0;
             EXPECT_FALSE(r.GetPartitionCount(n));
             EXPECT_FALSE(r.ReadFat(0));
         }},
        {"partition size 0", [](Image& im) { im.Put16(8 * 2048 + 1282, 0); },
         [](CAkaiReader& r) {
             WORD n = 0;
             EXPECT_FALSE(r.GetPartitionCount(n));
             EXPECT_EQ(r.GetVolInfo(0, 0), nullptr);
         }},
        {"FAT entry beyond 7679", [](Image& im) { im.Fat(0, 20, 7680); },
         [](CAkaiReader& r) {
             // The program's first block 20 is valid, and the bad value is its successor, so the
             // message names the second index. 7680 is 1E00 in hexadecimal.
             std::vector<BYTE> buffer(orbi::smpconv::kAkaiProgramBytes);
             EXPECT_EQ(r.GetProgBlock(0, 20, buffer.data()), 2);
             EXPECT_EQ(r.ErrorText(), "Invalid 2nd Program Block Index Encountered: 1E00");
             std::vector<BYTE> sample;
             // 20000 bytes need three blocks, so the read has to follow the bad entry and fails.
             EXPECT_FALSE(r.ReadSampleFile(0, 20, 20000, sample));
         }},
        {"keygroup count 255", [](Image& im) { im.Put8(20 * 8192 + 42, 255), im.Fat(0, 20, 21), im.Fat(0, 21, 22); },
         [](CAkaiReader& r) {
             ASSERT_TRUE(r.ReadVolumeList(0));
             ASSERT_NE(r.GetVolInfo(0, 0), nullptr);
             AkaiProgramInfo info;
             EXPECT_TRUE(r.GetProgInfo(0, 0, 20, info));
             // The count is limited to 128. The FAT was extended to blocks 21 and 22 so that the
             // keygroups up to that limit can be read: 150 + 128 * 150 = 19350 bytes.
             EXPECT_EQ(info.keygroupCount, 128);
         }},
        {"keygroups past a bad FAT", [](Image& im) { im.Put8(20 * 8192 + 42, 60), im.Fat(0, 20, 9000); },
         [](CAkaiReader& r) {
             ASSERT_TRUE(r.ReadVolumeList(0));
             ASSERT_NE(r.GetVolInfo(0, 0), nullptr);
             AkaiProgramInfo info;
             // 60 keygroups reach to 150 + 60 * 150 = 9150 bytes, past the first block, and the
             // entry 9000 leads to no second one.
             EXPECT_FALSE(r.GetProgInfo(0, 0, 20, info));
             EXPECT_EQ(r.ErrorText(), "Bad FAT offset");
         }},
        {"directory without end",
         [](Image& im) {
             // Fills the space from the directory block to the end of the partition with entries
             // that are neither program nor sample. With no end entry to find, the reading has to
             // stop at the partition's edge.
             for (unsigned i = 2; i < (64 - 10) * 8192 / 24; ++i)
                 im.DirEntry(0, 10, i, "X", 'c', 0, 1);
         },
         [](CAkaiReader& r) {
             ASSERT_TRUE(r.ReadVolumeList(0));
             auto* v = r.GetVolInfo(0, 0);
             ASSERT_NE(v, nullptr);
             EXPECT_EQ(v->programCount, 1);
         }},
        {"directory beyond the partition", [](Image& im) { im.Volume(0, 0, "V", 1, 64); },
         [](CAkaiReader& r) {
             ASSERT_TRUE(r.ReadVolumeList(0));
             // The blocks of this partition are numbered 0 to 63, so a directory at 64 is just
             // outside.
             EXPECT_EQ(r.GetVolInfo(0, 0), nullptr);
         }},
        {"name bytes 0x80 and 41", [](Image& im) { im.Put8(10 * 8192, 0x80), im.Put8(10 * 8192 + 1, 41); },
         [](CAkaiReader& r) {
             ASSERT_TRUE(r.ReadVolumeList(0));
             auto* v = r.GetVolInfo(0, 0);
             ASSERT_NE(v, nullptr);
             EXPECT_STREQ(v->programs[0].name, "__");
         }},
    };
    std::vector<orbi::PromptRequest> prompts;
    // The handler refers to the local vector, so the previous one has to be restored before the
    // function returns.
    const auto previous = orbi::SetPromptHandler([&](const orbi::PromptRequest& r) {
        prompts.push_back(r);
        return IDOK;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image im = Small();
        c.breakIt(im);
        Memory source(im.Flat());
        // Without a device there is no drive to select, and the reader starts directly with the
        // sectors in memory.
        CAkaiReader reader(source);
        ASSERT_TRUE(reader.AllocVolumeLists());
        c.check(reader);
    }
    orbi::SetPromptHandler(previous);
}

}  // namespace
