// The performance file against plain-data windows and engine side: what it stores and where,
// what loading makes of it (load requests, assignments shifted onto a drop channel, labels),
// old ".prf" files, damaged input, and saves that cannot be written.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "host/core/perf/perf_file.h"
#include "host/core/perf/tests/perf_fakes.h"
#include "host/core/strings/host_strings.h"
#include "host/core/util/utilities.h"
#include "platform/storage/storage.h"
#include "platform/storage/tests/storage_fixture.h"
#include "testing/file_faults.h"

namespace {

using namespace orbi;
using namespace orbi::host;
using namespace orbi::host::perf;
using namespace orbi::host::perf::testing;
using orbi::testing::Bytes;
using orbi::testing::Cat;
using orbi::testing::Folder;
using orbi::testing::ReadBytes;
using orbi::testing::RunGsf;
using orbi::testing::Text;
using orbi::testing::U16;
using orbi::testing::U32;
using orbi::testing::WriteBytes;
using orbi::testing::Zeros;
using Streams = std::map<std::string, Bytes>;

// Puts n in the first field and its low byte in the last, so Guid(1) and Guid(2) differ at both
// ends. The uneven middle fields make a wrong byte order show.
GUID Guid(std::uint32_t n) { return GUID{n, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, static_cast<std::uint8_t>(n)}}; }

// Reads four bytes, lowest first, without a bounds check. The top byte is widened to unsigned
// before its shift, since a value of 0x80 or more shifted by 24 does not fit a signed int.
std::uint32_t Le32(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// An instrument file that exists (its contents do not matter to the plain engine).
std::string InstrumentFile(const std::string& dir, const char* name)
{
    const std::string path = dir + "/" + name;
    WriteBytes(path, Text("orb"));
    return path;
}

// Gives an empty map when the file does not open, so a test that looks a stream up with at() fails
// there instead of comparing nothing.
Streams ReadStreams(const std::string& file)
{
    Streams out;
    storage::StorageFile f;
    if (!f.OpenStorage(file, true))
        return out;
    std::vector<storage::StorageEntry> entries;
    f.List("", entries);
    for (const auto& e : entries) {
        Bytes b(e.size);
        f.Open(e.name, storage::kModeRead);
        // Cuts the buffer to what was really read; a stream shorter than its directory entry says
        // would then differ in a comparison.
        b.resize(f.Read(b.data(), b.size()));
        out[e.name] = b;
    }
    return out;
}

// Stores the bytes exactly as given, with no header added or size corrected, so damaged sections
// can be built with it. The result of closing counts too, as a file is not complete until then.
bool WriteStreams(const std::string& file, const Streams& streams)
{
    storage::StorageFile f;
    if (!f.CreateStorage(file))
        return false;
    for (const auto& [name, bytes] : streams)
        if (!f.Open(name, storage::kModeCreate | storage::kModeWrite) || !f.Write(bytes.data(), bytes.size()))
            return false;
    return f.CloseStorage();
}

// A section stream: its header (times zero) and payload; `claimed` overrides the size field.
Bytes Section(std::uint32_t id, const Bytes& payload, std::int64_t claimed = -1)
{
    // The header is 4 bytes of id, three 16-byte times and 4 bytes of payload size, 56 in all. A
    // claim of 12 on a longer payload yields a header that says less than the stream holds; the
    // payload itself is not cut.
    return Cat({U32(id), Zeros(48), U32(claimed < 0 ? static_cast<std::uint32_t>(payload.size()) : static_cast<std::uint32_t>(claimed)),
                payload});
}

// Section streams with their time stamps cleared.
Streams WithoutTimes(Streams s)
{
    // Bytes 4 to 51 hold the three times. Stream "0" is left out because it has another layout,
    // with path text in that range, and streams shorter than a section header are left as they
    // are.
    for (auto& [name, bytes] : s)
        if (name != "0" && bytes.size() >= 56)
            std::fill(bytes.begin() + 4, bytes.begin() + 52, 0);
    return s;
}

// Two 4-byte fields and 312 zero bytes make up the 320. The path is copied to offset 8 without a
// length check, so it must be shorter than 312 bytes for a terminating zero to remain.
Bytes HeaderStream(std::uint32_t version, const std::string& path)
{
    Bytes b = Cat({U32(320), U32(version), Zeros(312)});
    std::memcpy(b.data() + 8, path.data(), path.size());
    return b;
}

// Lays the record out by hand, so that the production writer is checked against something
// independent: path at 0, name at 260, GUID at 520, then index, port, mask and bank at 536, 540,
// 544 and 548. A text of 260 bytes or more fills its field without a terminator.
Bytes InstrumentRecord(const std::string& path, const std::string& name, const GUID& g, std::int32_t index,
                       std::int32_t port, std::uint32_t mask, std::uint32_t bank)
{
    Bytes r(552, 0);
    std::memcpy(r.data(), path.data(), std::min<std::size_t>(path.size(), 260));
    std::memcpy(r.data() + 260, name.data(), std::min<std::size_t>(name.size(), 260));
    std::uint8_t gb[16];
    GuidToBytes(g, gb);
    std::memcpy(r.data() + 520, gb, 16);
    const Bytes tail = Cat({U32(static_cast<std::uint32_t>(index)), U32(static_cast<std::uint32_t>(port)), U32(mask), U32(bank)});
    std::memcpy(r.data() + 536, tail.data(), 16);
    return r;
}

// The set-up most tests start from: one instrument on port 0 channels 0 and 9 and on port 2
// channel 3, one loaded but attached nowhere; every window holding something.
void FillProgram(PlainProgram& p, const std::string& dir)
{
    const std::string a = InstrumentFile(dir, "a.orb"), b = InstrumentFile(dir, "b.orb");
    // Guid(1) comes second of three, so its index is 1. An index of 0, which an unset field would
    // also give, could not prove that the lookup worked.
    p.engine.files[a] = {Guid(9), Guid(1), Guid(5)};
    p.engine.files[b] = {Guid(2)};
    PerfLoadedInstrument ia;
    ia.path = a;
    ia.name = "Grand";
    ia.guid = Guid(1);
    ia.bank = 3;
    ia.number = 7;
    // Bit n stands for channel n: 0x0201 has bits 0 and 9 set for port 0, and 0x0008 has bit 3 set
    // for port 2.
    ia.channelMasks = {0x0201, 0, 0x0008, 0};
    PerfLoadedInstrument ib;
    ib.path = b;
    ib.name = "Strings";
    ib.guid = Guid(2);
    ib.number = 2;
    p.engine.loaded = {ia, ib};
    // Ports 0 and 1 carry each other's bit (1 + 2 = 3). This differs from the default 1, 2, 4, 8,
    // so a load that does not apply the linkage is noticed.
    p.engine.linkage = {3, 3, 4, 8};
    for (int port = 0; port < 4; ++port)
        if (port != 1) {
            // Port 1 keeps an empty table, which covers the case of a port that has none. The
            // others differ by the port number added to each byte, so swapped tables would not
            // compare equal.
            p.engine.tables[static_cast<std::size_t>(port)].resize(2048);
            for (std::size_t i = 0; i < 2048; ++i)
                p.engine.tables[static_cast<std::size_t>(port)][i] = static_cast<std::uint8_t>(i * 7 + port);
        }
    p.engine.mixer = orbi::testing::Pattern(5000, 3);
    p.engine.effects = {{256, nullptr}, {258, nullptr}};
    for (int i = 0; i < 2; ++i) {
        auto r = std::make_unique<FaderLabelRecord>();
        // Clears the record first, because the round trip compares whole records with memcmp and
        // bytes left unset would make that result random.
        std::memset(r.get(), 0, sizeof *r);
        r->instrument = Guid(1 + static_cast<std::uint32_t>(i));
        SetFaderLabel(*r, 3, "Cutoff " + std::to_string(i));
        // The list takes over ownership here; r is empty afterwards.
        p.engine.labels.Add(std::move(r));
    }
    for (int port = 0; port < 4; ++port)
        for (int strip = 0; strip < 16; ++strip)
            p.mixers.rows[port][strip] = {strip, port == 3 ? -1 : 100 + strip, 2 * strip};
    for (int port = 0; port < 4; ++port)
        for (int fader = 0; fader < 16; ++fader)
            for (int ch = 0; ch < 16; ++ch)
                p.surfaces.rows[port][fader][ch] = (fader + ch) % 3 == 0 ? -1 : port * 1000 + fader * 16 + ch;
    // Written straight into the texts, so the flags stay false here. After a load into another
    // program, the flags show which strips the load itself labelled.
    std::strcpy(p.labels.labels[0].data(), "Vocals");
    std::strcpy(p.labels.labels[5].data(), "Bass");
}

// Takes the last two words of each entry line, size and name, and skips the root entry and lines
// that are no entry. The result is sorted because the order of streams inside the container is of
// no interest.
std::vector<std::string> GsfList(const std::string& file)
{
    std::string out;
    EXPECT_TRUE(RunGsf({"list", file}, &out));
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;)
            w.push_back(x);
        // The check for three words comes first, since w.size() - 2 would wrap around on a shorter
        // line.
        if (w.size() >= 3 && (w[0] == "f" || w[0] == "d") && w.back() != "*root*")
            lines.push_back(w[0] + " " + w[w.size() - 2] + " " + w.back());
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(PerformanceRecords, FieldsLieAtTheirOffsetsLittleEndian)
{
    PerformanceFileHeader h{};
    h.size = 320;
    h.version = kPerfFileVersion;
    std::strcpy(h.path, "/p/x.zrp");
    std::uint8_t hb[320];
    WriteFileHeader(h, hb);
    EXPECT_EQ(Bytes(hb, hb + 320), HeaderStream(0x00020002, "/p/x.zrp"));

    PerformanceSectionHeader s{};
    s.id = 0x1000;
    // The parts of the time have eight different values, so two swapped fields cannot go
    // unnoticed.
    s.written = {2026, 12, 1, 14, 21, 5, 9, 123};
    s.writtenCopy = s.written;
    s.payloadSize = 0x01020304;
    std::uint8_t sb[56];
    WriteSectionHeader(s, sb);
    const Bytes t = Cat({U16(2026), U16(12), U16(1), U16(14), U16(21), U16(5), U16(9), U16(123)});
    // The write time appears twice, with the last-read time between them, still zero because
    // nothing has read the section.
    EXPECT_EQ(Bytes(sb, sb + 56), Cat({U32(0x1000), t, Zeros(16), t, U32(0x01020304)}));
    EXPECT_EQ(ReadSectionHeader(sb).written, s.written);

    PerfInstrumentRecord r{};
    std::strcpy(r.path, "/i/a.orb");
    std::strcpy(r.name, "Grand");
    r.guid = Guid(0xA1B2C3D4);
    // A negative index has to survive as 0xFFFFFFFF in the file.
    r.index = -1;
    r.port = 2;
    r.channelMask = 0x0201;
    r.bank = 0x11223344;
    std::uint8_t rb[552];
    WriteInstrumentRecord(r, rb);
    EXPECT_EQ(Bytes(rb, rb + 552), InstrumentRecord("/i/a.orb", "Grand", Guid(0xA1B2C3D4), -1, 2, 0x0201, 0x11223344));
    // Checks the GUID bytes as literals, because InstrumentRecord uses GuidToBytes itself and
    // would share its mistakes. The first three fields are stored lowest byte first.
    EXPECT_EQ(Bytes(rb + 520, rb + 528), Bytes({0xD4, 0xC3, 0xB2, 0xA1, 0x34, 0x12, 0x78, 0x56}));
    // Fields without terminator come back cut within their 260 bytes.
    std::memset(rb, 'x', 520);
    // Both text fields are now full of x with no zero between them. Each must come back as 259
    // characters and a terminator, and the port behind them must be unharmed.
    const PerfInstrumentRecord back = ReadInstrumentRecord(rb);
    EXPECT_EQ(std::strlen(back.path), 259u);
    EXPECT_EQ(std::strlen(back.name), 259u);
    EXPECT_EQ(back.port, 2);
    // The stream name is the section id in hexadecimal, without prefix or leading zeros.
    EXPECT_EQ(SectionStreamName(0x1000), "1000");
    EXPECT_EQ(SectionStreamName(0x100), "100");
}

TEST(PerformanceFile, SavesOneStreamPerSectionThatTheGsfToolSees)
{
    const std::string dir = Folder("perf-save");
    PlainProgram p;
    FillProgram(p, dir);
    p.engine.labels.Clear();  // no fader labels: stream "1000" says size 0
    const std::string file = dir + "/set.zrp";
    CPerformanceFile perf(p.engine, p.Providers(), &p.prompts);
    ASSERT_TRUE(perf.Save(file));
    EXPECT_TRUE(p.prompts.asked.empty());

    // Each size is the 56-byte header plus the payload. Instruments need 12 bytes of head and 556
    // per record (552 and a 4-byte number), the tables 4 * 2048, the mixer rows 4 * 16 * 3 * 4 and
    // the surface rows 4 * 16 * 16 * 4. Section 500 has no payload.
    const std::vector<std::string> expected = {
        "f 1000 56",       "f 0 320",          "f 100 " + std::to_string(56 + 12 + 3 * 556), "f 200 60",
        "f 300 8248",      "f 400 5056",       "f 500 56",                                    "f 600 824",
        "f 700 4152",      "f 800 " + std::to_string(56 + 8 * 64)};
    std::vector<std::string> sorted;
    for (const auto& e : expected) {
        // "f <name> <size>" to the tool's "f <size> <name>"
        std::istringstream w(e);
        std::string f, name, size;
        w >> f >> name >> size;
        sorted.push_back(f + " " + size + " " + name);
    }
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(GsfList(file), sorted);

    // Reads a stream through the external tool, so what follows does not depend on the storage
    // code under test.
    const auto cat = [&](const std::string& stream) {
        std::string out;
        EXPECT_TRUE(RunGsf({"cat", file, stream}, &out)) << stream;
        return Bytes(out.begin(), out.end());
    };
    const Streams ours = ReadStreams(file);
    // The program's own reader and the tool must agree on each stream, which justifies the use of
    // ReadStreams alone in the later tests.
    for (const auto& [name, bytes] : ours)
        EXPECT_EQ(cat(name), bytes) << name;
    EXPECT_EQ(cat("0"), HeaderStream(0x00020002, file));

    // Instruments: one record per port the instrument is attached to, one for the unattached.
    const Bytes in = cat("100");
    EXPECT_EQ(Le32(in, 0), 0x100u);
    EXPECT_EQ(Bytes(in.begin() + 4, in.begin() + 20), Bytes(in.begin() + 36, in.begin() + 52));  // both write times
    EXPECT_EQ(Bytes(in.begin() + 20, in.begin() + 36), Zeros(16));                               // never read
    EXPECT_NE(Bytes(in.begin() + 4, in.begin() + 20), Zeros(16));
    // The size field counts the payload without the header.
    EXPECT_EQ(Le32(in, 52), 12u + 3 * 556);
    const Bytes payload(in.begin() + 56, in.end());
    const std::string a = dir + "/a.orb", b = dir + "/b.orb";
    // All records come first and their numbers follow as a separate list in the same order: 7, 7,
    // 2. The instrument on two ports gives two records and therefore repeats its number. The third
    // head field, 3 * 556 + 12, includes the 12 bytes of the head. An unattached instrument is
    // marked by port -1 and a mask of all ones.
    EXPECT_EQ(payload, Cat({U32(0x1001), U32(3), U32(3 * 556 + 12), InstrumentRecord(a, "Grand", Guid(1), 1, 0, 0x0201, 3),
                            InstrumentRecord(a, "Grand", Guid(1), 1, 2, 0x0008, 3),
                            InstrumentRecord(b, "Strings", Guid(2), 0, -1, 0xFFFFFFFF, 0), U32(7), U32(7), U32(2)}));

    const Bytes ports = cat("200"), dsp = cat("400");
    EXPECT_EQ(Bytes(ports.begin() + 56, ports.end()), Bytes({3, 3, 4, 8}));
    const Bytes midi = cat("300");
    EXPECT_EQ(Bytes(midi.begin() + 56, midi.begin() + 56 + 2048), p.engine.tables[0]);
    EXPECT_EQ(Bytes(midi.begin() + 56 + 2048, midi.begin() + 56 + 4096), Zeros(2048));  // port 1 has no table
    EXPECT_EQ(Bytes(dsp.begin() + 56, dsp.end()), p.engine.mixer);
    const Bytes mix = cat("600");
    // A port takes 16 strips of 12 bytes, 192 in all, and the second slot lies 4 bytes into a
    // strip. Port 1, strip 5 was filled with 100 + 5.
    EXPECT_EQ(Le32(mix, 56 + 192 + 5 * 12 + 4), 105u);  // port 1, strip 5, lower slider
    // Port 3, strip 1: an unassigned slot is stored as -1, not left out.
    EXPECT_EQ(Le32(mix, 56 + 3 * 192 + 12 + 4), 0xFFFFFFFFu);
    const Bytes sur = cat("700");
    // A port takes 1024 bytes, and within it the cell number is fader * 16 + channel. Fader 4,
    // channel 3 is cell 67, filled with 2000 + 67.
    EXPECT_EQ(Le32(sur, 56 + 2 * 1024 + (4 * 16 + 3) * 4), 2000u + 4 * 16 + 3);
    const Bytes labels = cat("800");
    // Strips take 64 bytes each. The text is read up to its zero, so this also checks that the
    // label is terminated.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(labels.data()) + 56 + 5 * 64), "Bass");
    EXPECT_EQ(Le32(cat("1000"), 52), 0u);
    // A file without fader labels loads as well as one with them.
    PlainProgram q;
    // An empty fader label section is no error: the load still returns 1.
    EXPECT_EQ(CPerformanceFile(q.engine, q.Providers(), &q.prompts).Load(file), 1);
    EXPECT_EQ(q.engine.labels.GetCount(), 0);
}

TEST(PerformanceFile, SaveLoadSaveKeepsEveryStreamByte)
{
    const std::string dir = Folder("perf-roundtrip");
    PlainProgram before;
    FillProgram(before, dir);
    const std::string file = dir + "/set.zrp", again = dir + "/again.zrp";
    {
        CPerformanceFile perf(before.engine, before.Providers(), &before.prompts);
        ASSERT_TRUE(perf.Save(file));
    }

    PlainProgram after;
    // The plain engine finds an instrument by path and GUID in this map, so a program that loads
    // needs the same entries as the one that saved.
    after.engine.files = before.engine.files;
    after.engine.effects = before.engine.effects;  // what the mixer holds once its state is set
    {
        // Checks that the index passed to the callback picks the matching entry of kPerfSections.
        // The count stays at 10 although nine ids arrive, so a progress display must not wait for
        // as many calls as the count says.
        struct Steps : CPerfProgress {
            std::vector<std::uint32_t> ids;
            void OnSection(UINT operation, std::uint32_t id, int index, int count) override
            {
                EXPECT_EQ(operation, kPerfRead);
                EXPECT_EQ(count, 10);
                EXPECT_EQ(kPerfSections[index].id, id);
                ids.push_back(id);
            }
        } steps;
        CPerformanceFile perf(after.engine, after.Providers(), &after.prompts, &steps);
        EXPECT_EQ(perf.Load(file), 1);
        EXPECT_EQ(steps.ids, (std::vector<std::uint32_t>{0x100, 0x200, 0x300, 0x400, 0x500, 0x600, 0x700, 0x800, 0x1000}));
        EXPECT_EQ(perf.Header().version, kPerfFileVersion);
    }
    EXPECT_TRUE(after.prompts.asked.empty());
    const std::string a = dir + "/a.orb", b = dir + "/b.orb";
    // A record turns into one request per set channel bit: 0x0201 gives channels 0 and 9 on port
    // 0. The unattached instrument is requested once with channel -1, and its stored port of -1
    // becomes 0.
    EXPECT_EQ(after.engine.loads, (std::vector<LoadCall>{{a, 1, 0, 0, 3, 7}, {a, 1, 9, 0, 3, 7}, {a, 1, 3, 2, 3, 7},
                                                         {b, 0, -1, 0, 0, 2}}));
    EXPECT_EQ(after.engine.linkage, before.engine.linkage);
    for (int port : {0, 2, 3})
        EXPECT_EQ(after.engine.tables[port], before.engine.tables[port]) << port;
    // The file cannot express a missing table. Port 1 was saved as zeros and is loaded as a table
    // of zeros, which is why four tables are applied and not three.
    EXPECT_EQ(after.engine.tables[1], Zeros(2048));
    EXPECT_EQ(after.engine.tableCalls.size(), 4u);
    EXPECT_EQ(after.engine.mixer, before.engine.mixer);
    // The editors are refreshed once per effect that the mixer reports.
    EXPECT_EQ(after.editors.refreshed, (std::vector<int>{256, 258}));
    EXPECT_EQ(after.mixers.rows, before.mixers.rows);
    EXPECT_EQ(after.surfaces.rows, before.surfaces.rows);
    EXPECT_EQ(after.mixers.notified, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(after.surfaces.notified, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(after.labels.labels, before.labels.labels);
    // Strips whose stored text is empty are cleared, not labelled; just 0 and 5 had text.
    EXPECT_EQ(after.labels.flags, (std::vector<bool>{true, false, false, false, false, true, false, false}));
    EXPECT_EQ(after.labels.notified, 1);
    ASSERT_EQ(after.engine.labels.GetCount(), 2);
    EXPECT_EQ(std::memcmp(after.engine.labels.GetAt(1), before.engine.labels.GetAt(1), sizeof(FaderLabelRecord)), 0);
    // The order counts here as well: the comparison fails if the panels are told in another
    // sequence.
    EXPECT_EQ(after.panels.notes, (std::vector<std::tuple<PerfPanel, UINT, long>>{
                                      {PerfPanel::StatusPane, 14u, -1L}, {PerfPanel::SettingsPanel, 14u, -1L},
                                      {PerfPanel::DspStation, 1u, -1L}}));

    // The loaded state saved again: the same bytes but for the times (and the header's path).
    after.engine.loaded = before.engine.loaded;
    {
        // The plain engine records load requests without carrying them out, so the list of loaded
        // instruments had to be copied over before this save.
        CPerformanceFile perf(after.engine, after.Providers(), &after.prompts);
        ASSERT_TRUE(perf.Save(again));
    }
    Streams first = WithoutTimes(ReadStreams(file)), second = WithoutTimes(ReadStreams(again));
    // The header holds the path of its own file, so the two differ by design. They are checked one
    // by one and then removed, and the remaining streams can be compared as a whole.
    EXPECT_EQ(first["0"], HeaderStream(0x00020002, file));
    EXPECT_EQ(second["0"], HeaderStream(0x00020002, again));
    first.erase("0");
    second.erase("0");
    EXPECT_EQ(first, second);

    // The load set each section's last-read time and left the rest as written.
    const Streams read = ReadStreams(file);
    // Bytes 20 to 35 were zero after the save. Loading therefore writes to the file it reads,
    // which matters for files that are read-only.
    EXPECT_NE(Bytes(read.at("100").begin() + 20, read.at("100").begin() + 36), Zeros(16));
}

TEST(PerformanceFile, ADropOnAChannelShiftsAssignmentsAndLoadsThere)
{
    const std::string dir = Folder("perf-drop");
    PlainProgram before;
    FillProgram(before, dir);
    const std::string file = dir + "/set.zrp";
    ASSERT_TRUE(CPerformanceFile(before.engine, before.Providers()).Save(file));

    PlainProgram after;
    after.engine.files = before.engine.files;
    after.engine.target = 5;
    // Blocks are handed out to the ports that have a panel, not by port number, so one missing
    // panel moves the blocks of the ports behind it.
    after.mixers.has = {true, false, true, true};  // port 1 has no panel: port 2 takes block 1
    ASSERT_EQ(CPerformanceFile(after.engine, after.Providers(), &after.prompts).Load(file), 1);
    const std::string a = dir + "/a.orb", b = dir + "/b.orb";
    // Both channels of the first record fall on the drop channel, which gives the same request
    // twice; they are not merged. The port stays that of the record, and the unattached instrument
    // keeps channel -1.
    EXPECT_EQ(after.engine.loads, (std::vector<LoadCall>{{a, 1, 5, 0, 3, 7}, {a, 1, 5, 0, 3, 7}, {a, 1, 5, 2, 3, 7},
                                                         {b, 0, -1, 0, 0, 2}}));
    for (const auto& [port, first] : after.engine.tableCalls)
        EXPECT_EQ(first, 5) << port;
    // Strip s stored goes to strip s + 5; strips below 5 keep theirs.
    for (int strip = 0; strip < 16; ++strip) {
        // With target 5, strip 7 gets what was stored for strip 2: 2, 102 and 4. Stored strips 11
        // to 15 have no place left and are dropped.
        const std::array<std::int32_t, 3> want =
            strip < 5 ? std::array<std::int32_t, 3>{-1, -1, -1} : before.mixers.rows[0][strip - 5];
        EXPECT_EQ(after.mixers.rows[0][strip], want) << strip;
        // Port 2 reads the second block written (port 1's).
        const std::array<std::int32_t, 3> want2 =
            strip < 5 ? std::array<std::int32_t, 3>{-1, -1, -1} : before.mixers.rows[1][strip - 5];
        EXPECT_EQ(after.mixers.rows[2][strip], want2) << strip;
    }
    // A port without a panel is not written to, so its rows equal those of a new object.
    EXPECT_EQ(after.mixers.rows[1], PlainMixers().rows[1]);
    // Channel c stored goes to channel c + 5; past 15 is dropped; unset values change nothing.
    for (int fader = 0; fader < 16; ++fader)
        for (int ch = 0; ch < 16; ++ch)
            EXPECT_EQ(after.surfaces.rows[3][fader][ch], ch < 5 ? -1 : before.surfaces.rows[3][fader][ch - 5])
                << fader << " " << ch;
}

TEST(PerformanceFile, AMissingHeaderStreamLoadsInstrumentsWithoutPrograms)
{
    const std::string dir = Folder("perf-noheader");
    PlainProgram before;
    FillProgram(before, dir);
    const std::string file = dir + "/set.zrp";
    ASSERT_TRUE(CPerformanceFile(before.engine, before.Providers()).Save(file));
    // There is no way to save without a header, so the file is read into memory, the stream
    // removed and the rest written back.
    Streams s = ReadStreams(file);
    s.erase("0");
    ASSERT_TRUE(WriteStreams(file, s));

    PlainProgram after;
    CPerformanceFile perf(after.engine, after.Providers(), &after.prompts);
    perf.Load(file);
    // Without a header the file is taken for the older version.
    EXPECT_EQ(perf.Header().version, kPerfFileVersionOld);
    ASSERT_EQ(after.engine.loads.size(), 4u);
    for (const auto& l : after.engine.loads)
        EXPECT_EQ(l.program, -1);
    // The index stored in the record is used as it is.
    EXPECT_EQ(after.engine.loads[0].index, 1);
    // The header is written back as it was taken.
    EXPECT_EQ(ReadStreams(file).at("0"), HeaderStream(0x200, file));
}

TEST(PerformanceFile, TheSoundDatabaseGatesAndFindsInstruments)
{
    const std::string dir = Folder("perf-db");
    PlainProgram p;
    FillProgram(p, dir);
    p.withDatabase = true;
    p.database.running = false;
    const std::string file = dir + "/set.zrp";
    // Not running: instruments are neither saved nor loaded, and the user is told once.
    ASSERT_TRUE(CPerformanceFile(p.engine, p.Providers(), &p.prompts).Save(file));
    // The save succeeds all the same. One message must cover the whole run, however many
    // instruments are left out.
    ASSERT_EQ(p.prompts.asked.size(), 1u);
    EXPECT_EQ(p.prompts.asked[0].stringId, 62141u);
    // The stream is missing altogether, which is not the same as an instrument section with a
    // count of 0.
    EXPECT_EQ(ReadStreams(file).count("100"), 0u);

    // Running: the index it keeps wins; a record whose file is gone is found by its GUID.
    p.database.running = true;
    // The file on disk has this GUID at index 1. The different value 4 shows which of the two
    // sources was used.
    p.database.indexes[GuidToString(Guid(1))] = 4;
    ASSERT_TRUE(CPerformanceFile(p.engine, p.Providers(), &p.prompts).Save(file));
    const std::string moved = dir + "/moved.orb";
    // The path in the saved record now leads nowhere, so the load has to ask the database for the
    // new one.
    std::filesystem::rename(dir + "/a.orb", moved);
    p.database.paths[GuidToString(Guid(1))] = moved;
    p.engine.loads.clear();
    CPerformanceFile(p.engine, p.Providers(), &p.prompts).Load(file);
    ASSERT_EQ(p.engine.loads.size(), 4u);
    // The moved path and the index 4 both come from the database; channel, port, bank and program
    // come from the file.
    EXPECT_EQ(p.engine.loads[0], (LoadCall{moved, 4, 0, 0, 3, 7}));

    // Without an engine host neither.
    p.engine.present = false;
    p.prompts.asked.clear();
    p.engine.loads.clear();
    CPerformanceFile(p.engine, p.Providers(), &p.prompts).Load(file);
    EXPECT_TRUE(p.engine.loads.empty());
    // Just the first message is checked, because sections that need the engine may add others
    // after it.
    ASSERT_FALSE(p.prompts.asked.empty());
    EXPECT_EQ(p.prompts.asked[0].stringId, 62141u);
}

TEST(PerformanceFile, WindowsPathsInFilesGoThroughTheDriveFolders)
{
    const std::string dir = Folder("perf-drives");
    std::filesystem::create_directories(dir + "/E/Sounds");
    WriteBytes(dir + "/E/Sounds/piano.orb", Text("orb"));
    // The drive folder is set for the whole process, so it is cleared again right after the load
    // and before the check; otherwise later tests would inherit it.
    SetDriveFolder('E', dir + "/E");
    const std::string file = dir + "/win.zrp";
    // The size 568 is 12 bytes of head, one record of 552 and its number of 4. Mask 0x4 has bit 2
    // set, so the request below asks for index 2, channel 2, port 1, bank 0 and program 11.
    ASSERT_TRUE(WriteStreams(file, {{"0", HeaderStream(0x00020002, "C:\\x.zrp")},
                                    {"100", Section(0x100, Cat({U32(0x1001), U32(1), U32(568),
                                                               InstrumentRecord("E:\\Sounds\\piano.orb", "P", Guid(1), 2,
                                                                                1, 0x4, 0),
                                                               U32(11)}))}}));
    PlainProgram p;
    CPerformanceFile(p.engine, p.Providers(), &p.prompts).Load(file);
    SetDriveFolder('E', "");
    EXPECT_EQ(p.engine.loads, (std::vector<LoadCall>{{dir + "/E/Sounds/piano.orb", 2, 2, 1, 0, 11}}));
}

// A ".prf" file: format number, the two skipped blocks, entries, the end marker.
Bytes ArchiveString(const std::string& s)
{
    // The string form of an MFC archive: one length byte, or 0xFF and a 16-bit length. A text of
    // exactly 255 bytes needs the second form, since 0xFF is the mark for it. Lengths that need
    // the 32-bit form are not handled here.
    if (s.size() < 255)
        return Cat({Bytes{static_cast<std::uint8_t>(s.size())}, Text(s)});
    return Cat({Bytes{0xFF}, U16(static_cast<std::uint16_t>(s.size())), Text(s)});
}
// The fields grow with the format: the port exists from 7 on and the bank from 8 on. For an
// earlier format these arguments are ignored, so callers can pass the same values throughout.
Bytes OldEntry(const std::string& path, const std::string& name, std::uint32_t mask, std::uint32_t port,
               std::uint32_t bank, const GUID& g, std::uint32_t version = 8)
{
    std::uint8_t gb[16];
    GuidToBytes(g, gb);
    Bytes e = Cat({ArchiveString(path), ArchiveString(name), U32(mask)});
    if (version >= 7)
        e = Cat({e, U32(port)});
    if (version >= 8)
        e = Cat({e, U32(bank)});
    return Cat({e, Bytes(gb, gb + 16)});
}
// The second skipped block exists above format 5 and its length depends on the format. In format 8
// the entries begin after 128 + 32 * 4 = 256 bytes, in format 7 after 240. A reader that uses the
// wrong length would start in the middle of an entry.
Bytes OldFile(std::uint32_t version, const Bytes& entries, bool end = true)
{
    const std::size_t tail = version >= 8 ? 16 : version == 7 ? 12 : 10;
    // The end marker is a string in the place where the next entry's path would be, so a reader
    // must compare each path with it before it goes on.
    return Cat({U32(version), U32(1), Zeros(25 * 4), U32(1), Zeros(4 * 4), version > 5 ? Zeros((16 + tail) * 4) : Bytes{},
                entries, end ? ArchiveString(kPerfEndMarker) : Bytes{}});
}

TEST(PerformanceFile, OldFilesConvertBesideThemselvesAndOpen)
{
    const std::string dir = Folder("perf-old");
    PlainProgram p;
    p.withDatabase = true;
    const std::string a = InstrumentFile(dir, "a.orb");
    p.engine.files[a] = {Guid(1)};
    p.engine.linkage = {1, 2, 4, 8};
    p.labels.labels[2][0] = 'X';  // current state goes into the converted file
    for (std::uint32_t version : {6u, 7u, 8u}) {
        SCOPED_TRACE(version);
        const std::string old = dir + "/old" + std::to_string(version) + ".PRF";
        // The second entry has the same GUID but no channel. It must disappear in the conversion,
        // or the instrument would be listed twice.
        WriteBytes(old, OldFile(version, Cat({OldEntry(a, "Grand", 0x0201, 2, 3, Guid(1), version),
                                              OldEntry(a, "Grand", 0, 1, 0, Guid(1), version)})));
        p.engine.loads.clear();
        // The load returns 0 for an old file even though it is converted and its instruments are
        // requested, so this result does not mean that nothing happened.
        EXPECT_EQ(CPerformanceFile(p.engine, p.Providers(), &p.prompts).Load(old), 0);
        const std::string zrp = dir + "/old" + std::to_string(version) + ".zrp";
        const Streams s = ReadStreams(zrp);
        ASSERT_EQ(s.count("100"), 1u);
        EXPECT_EQ(s.count("1000"), 0u);  // not written while converting
        EXPECT_EQ(s.count("800"), 1u);
        // The entry with mask 0 whose GUID is listed is dropped; port and bank by version.
        const std::int32_t port = version >= 7 ? 2 : 0;
        const std::uint32_t bank = version >= 8 ? 3 : 0;
        // Old entries carry no program number. The list after the record holds 0xFFFFFFFF, which
        // reaches the load request as -1.
        EXPECT_EQ(Bytes(s.at("100").begin() + 56, s.at("100").end()),
                  Cat({U32(0x1001), U32(1), U32(568), InstrumentRecord(a, "Grand", Guid(1), 0, port, 0x0201, bank),
                       U32(0xFFFFFFFF)}));
        EXPECT_EQ(p.database.added.back(), zrp);
        // Opened afterwards.
        EXPECT_EQ(p.engine.loads, (std::vector<LoadCall>{{a, 0, 0, port, static_cast<int>(bank), -1},
                                                         {a, 0, 9, port, static_cast<int>(bank), -1}}));
    }
    // A port linked to itself alone was linked to port 0.
    EXPECT_EQ(p.engine.linkage, (std::array<BYTE, 4>{5, 2, 5, 8}));
    EXPECT_TRUE(p.prompts.asked.empty());

    // An existing ".zrp" is replaced only when the user says so.
    const std::string old = dir + "/old8.PRF", zrp = dir + "/old8.zrp";
    // The converted file is overwritten with a short text, so a replacement against the user's
    // answer would be seen at once.
    WriteBytes(zrp, Text("mine"));
    p.prompts.answer = IDNO;
    EXPECT_FALSE(CPerformanceFile(p.engine, p.Providers(), &p.prompts).ConvertOldFile(old, false));
    ASSERT_EQ(p.prompts.asked.size(), 1u);
    // The style also carries icon bits; the mask leaves the buttons, which must offer a choice and
    // not just an acknowledgement.
    EXPECT_EQ(p.prompts.asked[0].style & MB_TYPEMASK, MB_YESNO);
    EXPECT_EQ(ReadBytes(zrp), Text("mine"));
    p.prompts.answer = IDYES;
    EXPECT_TRUE(CPerformanceFile(p.engine, p.Providers(), &p.prompts).ConvertOldFile(old, false));
    EXPECT_EQ(ReadStreams(zrp).count("100"), 1u);

    // Dropped onto a channel: only the instruments and the linkage are converted.
    const std::string dropped = dir + "/dropped.prf";
    WriteBytes(dropped, OldFile(8, OldEntry(a, "Grand", 0x0201, 2, 3, Guid(1))));
    p.engine.target = 5;
    p.engine.loads.clear();
    CPerformanceFile(p.engine, p.Providers(), &p.prompts).Load(dropped);
    // Reset at once, as the same program is used for the last case, which is an ordinary open.
    p.engine.target = -1;
    std::vector<std::string> names;
    for (const auto& [name, bytes] : ReadStreams(dir + "/dropped.zrp"))
        names.push_back(name);
    // The other sections describe the whole set-up, and a drop on one channel must not carry them
    // into the new file.
    EXPECT_EQ(names, (std::vector<std::string>{"0", "100", "200"}));
    EXPECT_EQ(p.engine.loads, (std::vector<LoadCall>{{a, 0, 5, 2, 3, -1}, {a, 0, 5, 2, 3, -1}}));

    // Below format 5: incompatible, nothing written.
    const std::string four = dir + "/four.prf";
    WriteBytes(four, OldFile(4, {}));
    p.prompts.asked.clear();
    CPerformanceFile(p.engine, p.Providers(), &p.prompts).Load(four);
    ASSERT_EQ(p.prompts.asked.size(), 1u);
    EXPECT_EQ(p.prompts.asked[0].stringId, 62142u);
    EXPECT_FALSE(std::filesystem::exists(dir + "/four.zrp"));
}

TEST(PerformanceFile, DamagedOldFilesAreRefusedWhole)
{
    const std::string dir = Folder("perf-old-bad");
    const GUID g = Guid(1);
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Its path takes 7 bytes and its name 2, so the mask begins at byte 9. The case that keeps 12
    // bytes ends inside the mask, after three of its four bytes.
    const Bytes entry = OldEntry("/x.orb", "X", 1, 0, 0, g);
    // A file without entries. Its first 60 bytes end within the first run of 25 skipped values,
    // which begins at byte 8.
    const Bytes bare = OldFile(8, {});
    // The string cases put a length far beyond the remaining bytes where an entry's path belongs.
    // The reader has to compare the length with what is left before it reserves or copies
    // anything.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"no end marker", OldFile(8, entry, false)},
        {"cut in an entry", OldFile(8, Bytes(entry.begin(), entry.begin() + 12), false)},
        {"cut in the skipped block", Bytes(bare.begin(), bare.begin() + 60)},
        {"a 32-bit string length past the end", Cat({OldFile(8, {}, false), Bytes{0xFF}, U16(0xFFFF), U32(0xFFFFFFF0), Text("ab")})},
        {"a 16-bit string length past the end", Cat({OldFile(8, {}, false), Bytes{0xFF}, U16(0x4000), Text("ab")})},
        {"a port past 3 only drops its entry", OldFile(8, Cat({OldEntry("/x.orb", "X", 1, 9, 0, g), entry}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlainProgram p;
        const std::string old = dir + "/bad.prf";
        WriteBytes(old, c.bytes);
        CPerformanceFile perf(p.engine, p.Providers(), &p.prompts);
        const bool read = perf.ReadOldFile(old);
        // The last case is told apart by the start of its name, because it is expected to succeed.
        // A changed name would send it to the checks for damaged files.
        if (std::string(c.name).rfind("a port", 0) == 0) {
            EXPECT_TRUE(read);
            // The entry with port 9 goes and the one after it stays, so the reader has to consume
            // the bad entry in full to find the next.
            EXPECT_EQ(perf.OldEntries().size(), 1u);
            continue;
        }
        EXPECT_FALSE(read);
        // The file without an end marker contains one complete entry, and that is discarded too: a
        // damaged file must not be converted in part.
        EXPECT_TRUE(perf.OldEntries().empty());
        ASSERT_EQ(p.prompts.asked.size(), 1u);
        EXPECT_EQ(p.prompts.asked[0].stringId, 62150u);
    }
}

TEST(PerformanceFile, MalformedSectionsAreBoundedToTheBytesPresent)
{
    const std::string dir = Folder("perf-malformed");
    const std::string orb = InstrumentFile(dir, "i.orb");
    const Bytes rec = InstrumentRecord(orb, "I", Guid(1), 0, 0, 0x1, 0);
    Bytes unterminated(552, 'a');
    // Index, port, mask and bank are made valid again, so the unterminated path is left as the
    // cause for dropping the record.
    std::memcpy(unterminated.data() + 536, Cat({U32(0), U32(0), U32(1), U32(0)}).data(), 16);
    // The cases fill these members by position and rely on the defaults for the rest, so a new
    // member belongs at the end.
    struct Case {
        const char* name;
        Streams streams;
        std::size_t loads;        // load requests made
        int tableCalls = 0;       // controller tables applied
        int labelsSet = -1;       // input strips given a label (-1: not checked)
        int faderLabels = -1;     // fader label records added (-1: not checked)
        UINT prompt = 0;          // the message shown, if any
    };
    // One fader label record has 528 bytes; together with a head of 12 that gives the 540 in the
    // cases below.
    const Bytes fl = Bytes(528, 0);
    // The instrument cases leave out the list of numbers, and a complete record is still loaded
    // without it. Counts and claimed sizes are limited by the bytes that are there: a count of
    // 0xFFFFFFFF with one record gives one load. A header that claims 12 bytes hides the record
    // behind them. The controller tables are taken at exactly 8192 bytes or not at all, while a
    // list of labels keeps its whole entries and drops the half one.
    const std::vector<Case> cases = {
        {"instruments: short payload", {{"100", Section(0x100, Cat({U32(0x1001), U32(1)}))}}, 0},
        {"instruments: a huge count with one record", {{"100", Section(0x100, Cat({U32(0x1001), U32(0xFFFFFFFF), U32(0), rec}))}}, 1},
        {"instruments: a record cut short", {{"100", Section(0x100, Cat({U32(0x1001), U32(2), U32(0), rec, Bytes(rec.begin(), rec.begin() + 300)}))}}, 1},
        {"instruments: pre-release", {{"100", Section(0x100, Cat({U32(0x1000), U32(1), U32(568), rec}))}}, 0, 0, -1, -1, IDS_PERF_PRE_RELEASE},
        {"instruments: a path without terminator", {{"100", Section(0x100, Cat({U32(0x1001), U32(1), U32(568), unterminated}))}}, 0},
        {"instruments: a port past 3", {{"100", Section(0x100, Cat({U32(0x1001), U32(1), U32(568), InstrumentRecord(orb, "I", Guid(1), 0, 7, 1, 0)}))}}, 0},
        {"instruments: a header claiming more than the stream", {{"100", Section(0x100, Cat({U32(0x1001), U32(1), U32(568), rec}), 0x7FFFFFF0)}}, 1},
        {"a header claiming less than the stream", {{"100", Section(0x100, Cat({U32(0x1001), U32(1), U32(568), rec}), 12)}}, 0},
        {"a stream shorter than its header", {{"100", Bytes(30, 0)}, {"300", Bytes(55, 0)}}, 0},
        {"ports: 3 bytes", {{"200", Section(0x200, Bytes{1, 2, 3})}}, 0},
        {"midi: a byte short", {{"300", Section(0x300, Zeros(8191))}}, 0, 0},
        {"midi: a byte long", {{"300", Section(0x300, Zeros(8193))}}, 0, 0},
        {"midi: whole", {{"300", Section(0x300, Zeros(8192))}}, 0, 4},
        {"mixer assignments: 100 bytes", {{"600", Section(0x600, Bytes(100, 7))}}, 0},
        {"surface: 4095 bytes", {{"700", Section(0x700, Bytes(4095, 7))}}, 0},
        {"labels: one and a half", {{"800", Section(0x800, Cat({Text("Lead"), Zeros(60), Bytes(6, 'x')}))}}, 0, 0, 1},
        {"fader labels: a huge count with one record", {{"1000", Section(0x1000, Cat({U32(0x1000), U32(0xFFFFFFFF), U32(0), fl}))}}, 0, 0, -1, 1},
        {"fader labels: another version", {{"1000", Section(0x1000, Cat({U32(0x1001), U32(1), U32(540), fl}))}}, 0, 0, -1, 0},
        {"fader labels: cut", {{"1000", Section(0x1000, Cat({U32(0x1000), U32(1), U32(540), Bytes(fl.begin(), fl.begin() + 100)}))}}, 0, 0, -1, 0},
        {"header: 10 bytes", {{"0", Bytes(10, 1)}, {"100", Section(0x100, Cat({U32(0x1001), U32(1), U32(568), rec}))}}, 1},
        {"a storage where a section should be", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir + "/bad.zrp";
        // Removes the previous case's file, so a failed write cannot leave old streams behind for
        // this one.
        std::filesystem::remove(file);
        if (std::string(c.name).rfind("a storage", 0) == 0) {
            storage::StorageFile f;
            ASSERT_TRUE(f.CreateStorage(file));
            // A storage under the name of a section cannot be read as a stream; the load has to
            // pass over it without a message.
            ASSERT_TRUE(f.CreateSubStorage("100"));
            ASSERT_TRUE(f.CloseStorage());
        } else {
            ASSERT_TRUE(WriteStreams(file, c.streams));
        }
        PlainProgram p;
        p.engine.labels.Clear();
        CPerformanceFile(p.engine, p.Providers(), &p.prompts).Load(file);
        EXPECT_EQ(p.engine.loads.size(), c.loads);
        EXPECT_EQ(static_cast<int>(p.engine.tableCalls.size()), c.tableCalls);
        if (c.labelsSet >= 0) {
            EXPECT_EQ(std::count(p.labels.flags.begin(), p.labels.flags.end(), true), c.labelsSet);
        }
        if (c.faderLabels >= 0) {
            EXPECT_EQ(p.engine.labels.GetCount(), c.faderLabels);
        }
        if (c.prompt) {
            ASSERT_EQ(p.prompts.asked.size(), 1u);
            EXPECT_EQ(p.prompts.asked[0].stringId, c.prompt);
        } else {
            EXPECT_TRUE(p.prompts.asked.empty());
        }
        // Applies to all cases, but it matters for the 3-byte ports section: a short section must
        // not set some of the four bytes and leave the others.
        EXPECT_EQ(p.engine.linkage, (std::array<BYTE, 4>{1, 2, 4, 8}));
    }

    // Not a compound file at all.
    PlainProgram p;
    WriteBytes(dir + "/text.zrp", Text("not a performance"));
    EXPECT_EQ(CPerformanceFile(p.engine, p.Providers(), &p.prompts).Load(dir + "/text.zrp"), 0);
    ASSERT_EQ(p.prompts.asked.size(), 1u);
    EXPECT_EQ(p.prompts.asked[0].stringId, 62150u);
    EXPECT_EQ(p.prompts.asked[0].style & MB_ICONMASK, MB_ICONERROR);
}

TEST(PerformanceFile, TheOldControlSurfaceLayoutIsReadByItsEmptyTail)
{
    const std::string dir = Folder("perf-surface");
    // The older layout: 16 values per port, one per fader, for the fader's base channel.
    Bytes old(4096, 0xFF);
    for (int i = 0; i < 64; ++i)
        std::memcpy(old.data() + i * 4, U32(static_cast<std::uint32_t>(500 + i)).data(), 4);
    // The current layout with port 1, fader 15, channel 15 unset and port 2 set.
    Bytes current(4096, 0xFF);
    // Cell 2 * 256 + 3 * 16 + 4 = 564 lies far behind the 64 values of the older layout. A value
    // there means that the current layout is in use.
    std::memcpy(current.data() + (2 * 256 + 3 * 16 + 4) * 4, U32(77).data(), 4);
    for (const bool drop : {false, true}) {
        PlainProgram p;
        p.engine.target = drop ? 4 : -1;
        const int base = drop ? 4 : 0;
        ASSERT_TRUE(WriteStreams(dir + "/old.zrp", {{"700", Section(0x700, old)}}));
        CPerformanceFile(p.engine, p.Providers()).Load(dir + "/old.zrp");
        // Port 1, fader 7 is value 16 + 7 = 23, so 523. Read in the current layout, the same value
        // would land on port 0, fader 1, channel 7.
        EXPECT_EQ(p.surfaces.rows[1][7][base], 500 + 16 + 7);
        // The older value belongs to one channel and must not be spread over the fader's other
        // channels.
        EXPECT_EQ(p.surfaces.rows[1][7][base + 1], -1);
        PlainProgram q;
        q.engine.target = drop ? 4 : -1;
        ASSERT_TRUE(WriteStreams(dir + "/cur.zrp", {{"700", Section(0x700, current)}}));
        CPerformanceFile(q.engine, q.Providers()).Load(dir + "/cur.zrp");
        // The drop shifts the stored channel 4 by the target: it is found at 4 without a drop and
        // at 8 with one.
        EXPECT_EQ(q.surfaces.rows[2][3][4 + base], 77);
        EXPECT_EQ(q.surfaces.rows[0][0][base], -1);
    }
}

// The document registered for SetDocumentModified.
struct RecordingDocument : CModifiableDocument {
    bool modified = false;
    bool IsModified() const override { return modified; }
    void SetModifiedFlag(bool m) override { modified = m; }
};

TEST(PerformanceFile, ASaveThatCannotBeWrittenFailsAndLeavesTheOldFile)
{
    const std::string dir = Folder("perf-unwritable");
    PlainProgram p;
    FillProgram(p, dir);
    RecordingDocument doc;
    // The registration is global and keeps a pointer to this local object, so it is taken back at
    // the end of the test.
    SetPerformanceDocument(&doc);
    SetDocumentModified(true);
    const std::string file = dir + "/set.zrp";
    ASSERT_TRUE(CPerformanceFile(p.engine, p.Providers()).Save(file));
    const Bytes before = ReadBytes(file);

    // A read-only file: refused before anything is written, permissions kept.
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    // Changes the state, so a save that got through would leave different bytes in the file.
    p.engine.linkage = {9, 9, 9, 9};
    EXPECT_FALSE(CPerformanceFile(p.engine, p.Providers(), &p.prompts).Save(file));
    ASSERT_EQ(p.prompts.asked.size(), 1u);
    EXPECT_EQ(p.prompts.asked[0].text, "Unable to Create File:\n\t" + file);
    EXPECT_EQ(ReadBytes(file), before);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    // A save that failed must not clear the mark, or the user could close the document and lose
    // the changes.
    EXPECT_TRUE(doc.modified);

    // A read-only file opens read-only: loaded, neither rewritten nor made writable.
    PlainProgram reader;
    EXPECT_EQ(CPerformanceFile(reader.engine, reader.Providers(), &reader.prompts).Load(file), 1);
    EXPECT_EQ(reader.engine.loads.size(), 4u);
    // A load normally writes the last-read times into the file. Here that has to be left out
    // without failing the load.
    EXPECT_EQ(ReadBytes(file), before);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);

    // The new file cannot be put in place (each of the file layer's steps fails in turn):
    // the old one stays whole and no temporary file is left.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        // Read anew in each round, because a round whose fault came after the rename has already
        // replaced the file.
        const Bytes current = ReadBytes(file);
        orbi::testing::FaultAt fault(n, EIO);
        p.prompts.asked.clear();
        const bool saved = CPerformanceFile(p.engine, p.Providers(), &p.prompts).Save(file);
        if (fault.failed() == 0) {
            EXPECT_TRUE(saved);
            break;
        }
        if (saved)
            continue;  // only the folder's flush after the rename failed: the save stands
        EXPECT_EQ(ReadBytes(file), current);
        ASSERT_EQ(p.prompts.asked.size(), 1u);
        EXPECT_EQ(p.prompts.asked[0].text, "Unable to Write File:\n\t" + file);
        EXPECT_EQ(orbi::testing::Names(dir), (std::vector<std::string>{"a.orb", "b.orb", "set.zrp"}));
        EXPECT_TRUE(doc.modified);
    }
    // The last round ran without a fault, so the linkage set to 9 above has finally reached the
    // file.
    EXPECT_NE(ReadBytes(file), before);

    // An engine that does not answer, from the start or once the instruments were read: the
    // save fails as one that cannot be written, and the file keeps its instruments.
    for (const int answers : {0, 1}) {
        SCOPED_TRACE(answers);
        const Bytes current = ReadBytes(file);
        p.prompts.asked.clear();
        p.engine.answers = answers;
        EXPECT_FALSE(CPerformanceFile(p.engine, p.Providers(), &p.prompts).Save(file));
        // The countdown is used up by now and has to be reset before the next save.
        p.engine.answers = -1;
        EXPECT_EQ(ReadBytes(file), current);
        ASSERT_EQ(p.prompts.asked.size(), 1u);
        EXPECT_EQ(p.prompts.asked[0].text, "Unable to Write File:\n\t" + file);
        EXPECT_EQ(orbi::testing::Names(dir), (std::vector<std::string>{"a.orb", "b.orb", "set.zrp"}));
        EXPECT_TRUE(doc.modified);
    }
    // An engine that answers with nothing loaded saves an empty instrument list.
    const auto loaded = p.engine.loaded;
    p.engine.loaded.clear();
    p.prompts.asked.clear();
    EXPECT_TRUE(CPerformanceFile(p.engine, p.Providers(), &p.prompts).Save(file));
    EXPECT_TRUE(p.prompts.asked.empty());
    // Header, then version 0x1001, no record, 12 bytes.
    const Bytes instruments = ReadStreams(file)["100"];
    ASSERT_EQ(instruments.size(), 56u + 12u);
    EXPECT_EQ(Bytes(instruments.begin() + 56, instruments.end()),
              (Bytes{0x01, 0x10, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0}));
    p.engine.loaded = loaded;

    // A path too long for the header's field is refused, not cut.
    const std::string longName = dir + "/" + std::string(255, 'n');
    EXPECT_FALSE(CPerformanceFile(p.engine, p.Providers(), &p.prompts).Save(longName));
    EXPECT_FALSE(std::filesystem::exists(longName));
    SetPerformanceDocument(nullptr);
}

TEST(PerformanceFile, AFileWrittenByTheGsfToolLoads)
{
    const std::string dir = Folder("perf-gsf");
    PlainProgram before;
    FillProgram(before, dir);
    const std::string file = dir + "/set.zrp";
    ASSERT_TRUE(CPerformanceFile(before.engine, before.Providers()).Save(file));
    const std::string src = dir + "/streams";
    std::filesystem::create_directories(src);
    // The tool takes its command, the file to create and then one source file per stream.
    std::vector<std::string> args = {"createole", dir + "/tool.zrp"};
    for (const auto& [name, bytes] : ReadStreams(file)) {
        // The source files are named after the streams, since the tool takes the stream names from
        // them.
        WriteBytes(src + "/" + name, bytes);
        args.push_back(src + "/" + name);
    }
    ASSERT_TRUE(RunGsf(args));

    PlainProgram after;
    after.engine.files = before.engine.files;
    // The tool arranges the container in its own way. The load must depend on the names and
    // contents of the streams and not on how this program lays them out.
    EXPECT_EQ(CPerformanceFile(after.engine, after.Providers(), &after.prompts).Load(dir + "/tool.zrp"), 1);
    EXPECT_EQ(after.engine.loads.size(), 4u);
    EXPECT_EQ(after.engine.mixer, before.engine.mixer);
    EXPECT_EQ(after.surfaces.rows, before.surfaces.rows);
    EXPECT_EQ(after.engine.labels.GetCount(), 2);
}

}  // namespace
