// The conversion's test disc: an Akai image on a simulated drive, read through the hardware
// layer's real ASPI entry points, with a recording progress dialog, the pane's program list
// and a parser of the RIFF files the conversion writes.
//
// Program "PROG A": keygroups 36-47 ("RAMP A") and 48-59 ("RAMP B").
// Program "PROG B": 24-35 an L/R pair ("PAD L", "PAD R"), 36-47 four velocity zones
// ("V1".."V4"), 48-59 a constant-pitch zone ("BELL"), 60-72 a looped sine ("SINE", +25 cents).
// Program "EMPTY": one zone whose sample is not on the disc.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "plugins/converters/smpconv/akai_convert.h"
#include "testing/akai_image.h"
#include "testing/scsi_disc.h"

namespace smpconv_test {

using namespace orbi::smpconv;
namespace akaiimg = orbi::testing::akai;

inline constexpr std::uint16_t kPartSize = 2000;
inline constexpr std::uint16_t kDirBlock = 10;
inline constexpr unsigned kHeader = 150;

inline std::int16_t SineWord(std::uint32_t k)
{
    return static_cast<std::int16_t>(std::lround(16000.0 * std::sin(2.0 * M_PI * (k % 100) / 100.0)));
}
inline std::int16_t NegativeRamp(std::uint32_t k) { return static_cast<std::int16_t>(-static_cast<std::int32_t>(k)); }

struct DiscSample {
    std::string name;
    akaiimg::Sample spec;
    std::uint16_t firstBlock = 0;
};

// The samples of the test disc, in directory order.
inline std::vector<DiscSample> DiscSamples()
{
    std::vector<DiscSample> s;
    auto add = [&](std::string name, akaiimg::Sample spec) { s.push_back({std::move(name), spec, 0}); };
    add("RAMP A", {.words = 10000, .pitch = 48, .start = 100, .end = 9000});
    add("RAMP B", {.words = 3000, .pitch = 55, .rate = 22050, .loopAt = 1000, .loopLength = 100, .hold = 1});
    add("PAD L", {.words = 2000, .pitch = 30, .rate = 48000});
    add("PAD R", {.words = 1800, .pitch = 30, .rate = 48000, .word = NegativeRamp});
    for (const char* v : {"V1", "V2", "V3", "V4"})
        add(v, {.words = 500, .pitch = 40});
    add("BELL", {.words = 800, .pitch = 48});
    add("MIX L", {.words = 300, .pitch = 60});
    add("MIX R", {.words = 300, .pitch = 60, .rate = 48000});
    add("SINE", {.words = 13000, .pitch = 60, .loopAt = 12800, .loopLength = 6400, .hold = 1, .word = SineWord});
    std::uint16_t block = 200;
    for (DiscSample& d : s) {
        d.firstBlock = block;
        block = static_cast<std::uint16_t>(block + (kHeader + 2 * d.spec.words + akaiimg::kBlock - 1) / akaiimg::kBlock);
    }
    return s;
}

inline akaiimg::Program ProgramA()
{
    return {"PROG A", {{36, 47, {{"RAMP A"}}}, {48, 59, {{"RAMP B"}}}}, -1, 3};
}

inline akaiimg::Program ProgramB()
{
    akaiimg::Program p{"PROG B", {}, -1, 7};
    p.keygroups.push_back({24, 35, {{"PAD L"}, {"PAD R"}}});
    p.keygroups.push_back({36, 47, {{"V1", 0, 31}, {"V2", 32, 63}, {"V3", 64, 95}, {"V4", 96, 127}}});
    akaiimg::Keygroup bell{48, 59, {{"BELL"}}};
    bell.zones[0].constantPitch = 1;
    p.keygroups.push_back(bell);
    akaiimg::Keygroup sine{60, 72, {{"SINE"}}};
    sine.zones[0].tuneFine = 64;  // +25 cents
    sine.filter = 99;
    const std::uint8_t held[4] = {0, 50, 99, 30};  // sustain 99: full level while held
    std::copy(held, held + 4, sine.env1);
    p.keygroups.push_back(sine);
    p.bendRange = 2;
    return p;
}

// The disc: programs (in directory order) and the samples.
inline akaiimg::Image TestDisc(const std::vector<akaiimg::Program>& programs,
                               const std::vector<DiscSample>& samples = DiscSamples())
{
    akaiimg::Image im;
    im.Signature();
    im.Partitions(1, kPartSize);
    im.Volume(0, 0, "CONV", 1, kDirBlock);
    unsigned entry = 0;
    std::uint16_t block = 100;
    std::uint64_t end = im.BlockOffset(1, 0);
    for (const akaiimg::Program& p : programs) {
        const auto bytes = akaiimg::Image::ProgramBytes(p, kHeader);
        im.DirEntry(0, kDirBlock, entry++, p.name, 'p', static_cast<std::uint32_t>(bytes.size()), block);
        const auto blocks = akaiimg::Image::Consecutive(block, bytes.size());
        im.File(0, blocks, bytes);
        block = static_cast<std::uint16_t>(block + blocks.size());
    }
    for (const DiscSample& s : samples) {
        const auto bytes = akaiimg::Image::SampleBytes(kHeader, s.spec);
        im.DirEntry(0, kDirBlock, entry++, s.name, 's', static_cast<std::uint32_t>(bytes.size()), s.firstBlock);
        const auto blocks = akaiimg::Image::Consecutive(s.firstBlock, bytes.size());
        im.File(0, blocks, bytes);
        end = std::max<std::uint64_t>(end, im.BlockOffset(0, blocks.back() + 1u));
    }
    im.Put8(end - 1, 0);  // whole blocks: the drive reads four sectors at a time
    return im;
}

// The pane's list: the given program indexes of volume 0, all taken ("Scratch").
class ProgramList final : public AkaiProgramRows {
public:
    ProgramList(CAkaiReader& reader, std::vector<WORD> programs) : m_reader(reader), m_programs(std::move(programs)) {}
    std::string WindowText() override { return "Scratch"; }
    int Count() override { return static_cast<int>(m_programs.size()); }
    bool Selected(int) override { return true; }
    bool Row(int row, AkaiProgramRow& out) override
    {
        out.partition = 0;
        out.volume = 0;
        out.programIndex = m_programs[static_cast<std::size_t>(row)];
        if (!m_reader.ReadVolumeList(0) || !m_reader.GetVolInfo(0, 0))
            return false;
        return m_reader.GetProgInfo(0, 0, m_reader.Volumes()[0].programs[out.programIndex].firstBlock, out.info);
    }

private:
    CAkaiReader& m_reader;
    std::vector<WORD> m_programs;
};

// Dialog 137 as the conversion drives it; Cancel is pressed at the n-th keygroup check.
class RecordingProgress final : public ConversionProgress {
public:
    std::map<int, std::vector<std::string>> texts;
    int barsCreated = 0, barsRemoved = 0, pumps = 0, cancelChecks = 0, cancelAt = 0;
    std::map<ProgressBar, int> steps;
    std::function<void()> onCancelCheck;
    void SetText(int control, const std::string& text) override { texts[control].push_back(text); }
    void CreateBars() override { ++barsCreated; }
    void RemoveBars() override { ++barsRemoved; }
    void SetRange(ProgressBar, int) override {}
    void SetPos(ProgressBar, int) override {}
    void Step(ProgressBar bar) override { ++steps[bar]; }
    bool Cancelled() override
    {
        if (onCancelCheck)
            onCancelCheck();
        return ++cancelChecks == cancelAt;
    }
    void PumpEvents() override { ++pumps; }
};

// One chunk of a RIFF file, LIST and RIFF chunks with their sub-chunks.
struct Chunk {
    std::string id;
    std::string type;  // RIFF and LIST
    std::vector<std::uint8_t> data;
    std::vector<Chunk> sub;
    const Chunk* Find(const std::string& want, const std::string& listType = "") const
    {
        for (const Chunk& c : sub)
            if (c.id == want && (listType.empty() || c.type == listType))
                return &c;
        return nullptr;
    }
};
inline std::uint32_t U32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
inline std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

inline void ParseChunks(const std::uint8_t* p, std::size_t size, std::vector<Chunk>& out)
{
    std::size_t at = 0;
    while (at + 8 <= size) {
        Chunk c;
        c.id.assign(reinterpret_cast<const char*>(p + at), 4);
        const std::uint32_t n = U32(p + at + 4);
        if (at + 8 + n > size)
            break;
        if (c.id == "RIFF" || c.id == "LIST") {
            c.type.assign(reinterpret_cast<const char*>(p + at + 8), 4);
            ParseChunks(p + at + 12, n - 4, c.sub);
        }
        c.data.assign(p + at + 8, p + at + 8 + n);
        out.push_back(std::move(c));
        at += 8 + n + (n & 1);
    }
}

inline std::vector<std::uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The whole file as its top-level chunk (empty id when it is not a RIFF file).
inline Chunk ParseRiff(const std::string& path)
{
    const auto bytes = FileBytes(path);
    std::vector<Chunk> top;
    ParseChunks(bytes.data(), bytes.size(), top);
    return top.size() == 1 ? top[0] : Chunk{};
}

// The names in a folder, sorted.
inline std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A disc image on the simulated drive E, with the reader and the converter over it.
struct DiscRig {
    std::shared_ptr<orbi::testing::scsi::Disc> disc;
    std::unique_ptr<CAspiDevice> device;
    std::unique_ptr<CAkaiReader> reader;
    std::unique_ptr<CAkaiConverter> converter;

    bool Mount(const std::string& imagePath)
    {
        disc = std::make_shared<orbi::testing::scsi::Disc>();
        disc->Insert(imagePath);
        SetAspiDrives(std::make_unique<orbi::testing::scsi::DiscDrives>(
            std::vector<orbi::testing::scsi::DiscDrive>{{'E', {0, 0, 1, 0}, disc}}));
        device = std::make_unique<CAspiDevice>();
        reader = std::make_unique<CAkaiReader>(*device, device.get());
        if (!reader->SelectDrive(orbi::conv::PackScsiAddress('E', 0, 0, 1)) || !reader->AllocVolumeLists())
            return false;
        converter = std::make_unique<CAkaiConverter>(*reader, device.get());
        return true;
    }
    void Unmount()
    {
        converter.reset();
        reader.reset();
        device.reset();
    }
};

// A new empty folder in the test's own home.
inline std::string FreshFolder(const std::string& name)
{
    const std::string folder = orbi::PathJoin(orbi::HomeDirectory(), name);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

// The drive, reader and converter over a disc of the given programs, writing into a folder
// of the test's own home.
class ConversionTest : public ::testing::Test {
protected:
    void Mount(const akaiimg::Image& image, const std::string& name = "conv.img")
    {
        const std::string path = orbi::testing::scsi::PrivatePath(name);
        ASSERT_TRUE(image.WriteFile(path));
        ASSERT_TRUE(m_rig.Mount(path));
        disc = m_rig.disc;
        device = std::move(m_rig.device);
        reader = std::move(m_rig.reader);
        converter = std::move(m_rig.converter);
        out = FreshFolder("out");
        converter->OutputFolder().SetBase(out);
    }
    void SetUp() override
    {
        m_previous = orbi::SetPromptHandler([this](const orbi::PromptRequest& r) {
            prompts.push_back(r);
            return IDOK;
        });
    }
    void Unmount()
    {
        converter.reset();
        reader.reset();
        device.reset();
    }
    void TearDown() override
    {
        Unmount();
        SetAspiDrives(nullptr);
        orbi::SetPromptHandler(m_previous);
    }
    std::string Out(const std::string& name) const { return orbi::PathJoin(out, name); }

    std::shared_ptr<orbi::testing::scsi::Disc> disc;
    std::unique_ptr<CAspiDevice> device;
    std::unique_ptr<CAkaiReader> reader;
    std::unique_ptr<CAkaiConverter> converter;
    std::string out;
    std::vector<orbi::PromptRequest> prompts;

private:
    DiscRig m_rig;
    orbi::PromptHandler m_previous;
};

}  // namespace smpconv_test
