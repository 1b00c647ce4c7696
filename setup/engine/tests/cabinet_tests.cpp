/*
 * Packs files into cabinet sets and reads them back to compare bytes, names, modes, times and
 * progress. The usual path is to write sources into a temporary Folder, pack them under a base
 * path such as Setup, hand InstallItem lists to CCabinetSet::ExtractItems and then list the stage
 * folder. Base and destination go in as script paths, while the checks use host paths. A Host
 * stands in for the user where a cabinet may have to be asked for. Other tests read cabinets made
 * by hand or by gcab, or run the packer as a program.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/cabinet/cabinet.h"
#include "platform/process/process.h"
#include "setup/engine/cabinet_set.h"
#include "setup/mkcabset/packer.h"
#include "setup/engine/tests/test_files.h"
#include "testing/build_paths.h"

namespace orbi::setup {
namespace {

namespace fs = std::filesystem;

using testing::Bytes;
using testing::Folder;
using testing::Write;

// The same length and seed give the same bytes, so a test can make the expected content again.
// Random bytes hardly compress, so sizes reckoned from them hold for MSZIP and stored sets alike.
std::string Noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A host that records progress and answers media questions from a list.
class Host final : public ICabinetHost {
 public:
  // The path is both question and answer: it is recorded before the next scripted answer
  // overwrites it. With the list used up the call returns false, which is how a test skips a disc.
  bool LocateMedia(std::string& path) override {
    asked.push_back(path);
    if (answers.empty()) return false;
    path = answers.front();
    answers.erase(answers.begin());
    return true;
  }
  void ReportProgress(std::int64_t bytes) override { progress += bytes; }

  std::vector<std::string> answers;  // script form
  std::vector<std::string> asked;
  std::int64_t progress = 0;
};

InstallItem Packed(const std::string& source, std::uint64_t more = 0) {
  InstallItem it;
  it.name = source;
  it.text = "$InstallDir$\\x";
  it.flags = flag::kItem | flag::kPacked | more;
  return it;
}

// Three files packed into a set: the middle one crosses from the first cabinet into the
// second, and the last cabinet lies on another "disc".
class ThreeCabinets : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The sizes fix the layout: 120000 bytes that do not shrink need at least three cabinets of
    // 45000. The first takes the 30000-byte file and nearly 15000 of the next, which leaves about
    // 55000, more than the second can hold, so B.DAT ends in the third. The empty file checks that
    // an entry without data survives.
    contents = {Noise(30000, 1), "", Noise(70000, 2), Noise(20000, 3)};
    names = {"a.so", "empty", "B.DAT", "c.txt"};
    PackOptions o;
    o.base = src / "Setup";
    for (std::size_t i = 0; i < names.size(); ++i) {
      Write(src / names[i], contents[i]);
      o.files.push_back(src / names[i]);
    }
    o.mszip = GetParam();
    o.maxBytes = 45000;
    std::string error;
    ASSERT_TRUE(PackCabinetSet(o, cabinets, error)) << error;
    ASSERT_EQ(cabinets.size(), 3u);
    for (const auto& c : cabinets) EXPECT_LE(fs::file_size(c), 45000u) << c;
    // The first cabinet holds more than the first file: the second begins there and,
    // larger than a cabinet, goes on in the next.
    EXPECT_GT(fs::file_size(cabinets[0]), 31000u);
    fs::rename(src / "Setup3.Cab", disc2 / "Setup3.Cab");
    fs::create_directory(stage / "t");
  }

  Folder src, disc2, stage;
  std::vector<std::string> contents, names, cabinets;
};

TEST_P(ThreeCabinets, ExtractsAcrossCabinetsWithOneMediaQuestion) {
  Host host;
  host.answers = {ToScriptPath(disc2.path()) + "\\Setup3.Cab"};
  CCabinetSet set(&host);
  set.SetHalveProgress(true);
  // The items differ from the packed names in case, folder part and order; matching goes by the
  // last path component without regard to case.
  std::vector<InstallItem> items = {Packed("x\\A.SO"), Packed("y\\b.dat"), Packed("c.txt"), Packed("Empty")};
  ASSERT_TRUE(set.ExtractItems(items, ToScriptPath(src.path()) + "\\Setup", ToScriptPath(stage / "t") + "\\"))
      << set.Error();
  EXPECT_EQ(host.asked, std::vector<std::string>{"MEDIA_CD3\\Setup3.Cab"});
  // Staged files carry the spelling stored in the cabinet, not that of the items: x\A.SO arrives
  // as a.so.
  EXPECT_EQ(Entries(stage / "t"), (std::vector<std::string>{"B.DAT", "a.so", "c.txt", "empty"}));
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_TRUE(Bytes(stage / ("t/" + names[i])) == contents[i]) << names[i];
  // With halving on, the 120000 bytes written are reported as 60000; without it the full total is
  // reported, as PackedSetsReadBack checks.
  EXPECT_EQ(host.progress, (30000 + 70000 + 20000) / 2);
}

TEST_P(ThreeCabinets, ASkippedDiscFailsTheExtraction) {
  Host host;  // no answers: the question is skipped
  CCabinetSet set(&host);
  std::vector<InstallItem> items = {Packed("a.so"), Packed("B.DAT"), Packed("c.txt")};
  EXPECT_FALSE(set.ExtractItems(items, ToScriptPath(src.path()) + "\\Setup", ToScriptPath(stage / "t") + "\\"));
  EXPECT_EQ(host.asked.size(), 1u);
  EXPECT_NE(set.Error().find("Setup3.Cab"), std::string::npos) << set.Error();
  // The set is joined before anything is copied: nothing is staged.
  EXPECT_TRUE(Entries(stage / "t").empty());
}

INSTANTIATE_TEST_SUITE_P(CabinetSet, ThreeCabinets, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "MSZIP" : "Stored"; });

// Random sets of files (empty ones among them) packed under random limits read back
// whole: every cut, split block and continued folder the packer makes, the reader joins.
TEST(CabinetSet, PackedSetsReadBack) {
  // The seed is fixed, so every run makes the same rounds and a reported round number can be
  // replayed.
  std::mt19937 rng(94);
  int multiple = 0;  // sets of more than one cabinet
  for (int round = 0; round < 24; ++round) {
    Folder src, stage;
    const int count = 1 + static_cast<int>(rng() % 6);
    std::vector<std::string> paths, bytes;
    std::vector<InstallItem> items;
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) {
      const std::size_t size = rng() % 4 == 0 ? 0 : rng() % 90000;
      // Half noise, half a run of one letter: data that hardly shrinks and data that shrinks to
      // almost nothing under MSZIP. The letter follows the index, so contents swapped between two
      // such files would show.
      std::string data = rng() % 2 ? Noise(size, rng()) : std::string(size, static_cast<char>('a' + i));
      paths.push_back(src / ("f" + std::to_string(i)));
      Write(paths.back(), data);
      bytes.push_back(std::move(data));
      items.push_back(Packed("f" + std::to_string(i)));
      total += size;
    }
    // The limit of 0, meaning none, stays in about a quarter of the rounds; otherwise it lies
    // between 300 and 40299 bytes.
    PackOptions o{src / "Setup", paths, rng() % 2 == 0, 0};
    if (rng() % 4 != 0) o.maxBytes = 300 + rng() % 40000;
    std::vector<std::string> cabs;
    std::string error;
    const bool packed = PackCabinetSet(o, cabs, error);
    if (!packed) {
      // Only a limit too small for a cabinet's headers, or a set with no data, is refused.
      EXPECT_TRUE(error.find("too small") != std::string::npos || total == 0) << error;
      continue;
    }
    for (const auto& c : cabs) {
      if (o.maxBytes) {
        EXPECT_LE(fs::file_size(c), o.maxBytes) << round << " " << c;
      }
    }
    multiple += cabs.size() > 1;
    Host host;
    CCabinetSet set(&host);
    ASSERT_TRUE(set.ExtractItems(items, ToScriptPath(src.path()) + "\\Setup", ToScriptPath(stage.path()) + "\\"))
        << "round " << round << ": " << set.Error();
    EXPECT_TRUE(host.asked.empty());
    EXPECT_EQ(host.progress, static_cast<std::int64_t>(total)) << round;
    for (int i = 0; i < count; ++i)
      EXPECT_TRUE(Bytes(stage / ("f" + std::to_string(i))) == bytes[i]) << "round " << round << " file " << i;
  }
  // Guards the test itself: if refusals or generous limits left hardly any split sets, the checks
  // above would pass without joining anything.
  EXPECT_GT(multiple, 5);
}

TEST(CabinetSet, ADamagedCabinetFailsAndRemovesTheBrokenFile) {
  Folder src, stage;
  Write(src / "first", std::string(1000, 'a'));
  // Together the files make 51000 bytes, and a cabinet data block holds at most 32768
  // uncompressed, so the end of this file falls in a later block than the start of the first.
  Write(src / "second", Noise(50000, 5));
  std::vector<std::string> cabs;
  std::string error;
  ASSERT_TRUE(PackCabinetSet({src / "Setup", {src / "first", src / "second"}, true, 0}, cabs, error)) << error;
  // A byte late in the cabinet (the second file's data) is changed.
  std::string cab = Bytes(cabs[0]);
  cab[cab.size() - 100] = static_cast<char>(cab[cab.size() - 100] ^ 0x55);
  Write(cabs[0], cab);
  CCabinetSet set;
  EXPECT_FALSE(set.ExtractItems({Packed("first"), Packed("second")}, ToScriptPath(src.path()) + "\\Setup",
                                ToScriptPath(stage.path()) + "\\"));
  EXPECT_EQ(Entries(stage.path()), std::vector<std::string>{"first"});  // complete before the damage
}

TEST(CabinetSet, WhatIsWantedAndForeignSets) {
  Folder src, stage;
  Write(src / "foo.dll", "library");
  Write(src / "plain.txt", "plain");
  Write(src / "other.txt", "other");
  std::vector<std::string> cabs;
  std::string error;
  ASSERT_TRUE(PackCabinetSet({src / "Setup", {src / "foo.dll", src / "plain.txt", src / "other.txt"}, true, 0},
                             cabs, error))
      << error;
  const std::string base = ToScriptPath(src.path()) + "\\Setup";
  const std::string dest = ToScriptPath(stage.path()) + "\\";

  InstallItem header = Packed("other.txt", flag::kHeader);  // a header is never asked for
  InstallItem selected;                                        // selected, not packed
  selected.name = "files\\plain.txt";
  selected.flags = flag::kItem | flag::kSelected;
  InstallItem neither;  // neither packed nor selected: not asked for
  neither.name = "x\\other.txt";
  neither.flags = flag::kItem;
  // Two items name foo.dll from different folders; one entry serves both and is staged once. Both
  // items that name other.txt are of a kind not asked for, so that file must not appear.
  std::vector<InstallItem> items = {header, Packed("dir\\Foo.DLL"), Packed("elsewhere\\FOO.dll"), selected, neither};
  CCabinetSet set;
  ASSERT_TRUE(set.ExtractItems(items, base, dest)) << set.Error();
  EXPECT_EQ(Entries(stage.path()), (std::vector<std::string>{"foo.dll", "plain.txt"}));

  // Nothing wanted: nothing is opened.
  CCabinetSet none;
  EXPECT_TRUE(none.ExtractItems({neither}, "\\no\\such\\Setup", dest));

  // A first cabinet of another set is refused before anything is written.
  Folder foreign, empty;
  ASSERT_TRUE(PackCabinetSet({foreign / "Other", {src / "foo.dll"}, false, 0}, cabs, error)) << error;
  // Renaming changes the file name but not the set id in the header, which the packer derived from
  // the base name Other; the reader expects the id for Setup.
  fs::rename(foreign / "Other1.Cab", foreign / "Setup1.Cab");
  CCabinetSet refused;
  EXPECT_FALSE(refused.ExtractItems({Packed("foo.dll")}, ToScriptPath(foreign.path()) + "\\Setup",
                                    ToScriptPath(empty.path()) + "\\"));
  EXPECT_NE(refused.Error().find("another set"), std::string::npos) << refused.Error();
  EXPECT_TRUE(Entries(empty.path()).empty());
  // So is a missing set.
  EXPECT_FALSE(refused.ExtractItems({Packed("foo.dll")}, ToScriptPath(empty.path()) + "\\Setup",
                                    ToScriptPath(empty.path()) + "\\"));
}

TEST(CabinetSet, TimesAndModes) {
  Folder src, stage;
  const std::time_t when = 1700000000;  // an even second: DOS times count two seconds
  Write(src / "tool", "#!/bin/sh\n", 0755, when);
  Write(src / "fixed.txt", "fixed", 0444, when);
  Write(src / "script.sh", "x", 0555, when);
  // The source mode 0640 comes back as 0644: in these four cases only writable or not and
  // executable or not return, and the read bits are the same for all users.
  Write(src / "data.txt", "data", 0640, when + 60);
  std::vector<std::string> cabs;
  std::string error;
  ASSERT_TRUE(PackCabinetSet(
      {src / "Setup", {src / "tool", src / "fixed.txt", src / "script.sh", src / "data.txt"}, false, 0}, cabs,
      error))
      << error;
  CCabinetSet set;
  ASSERT_TRUE(set.ExtractItems({Packed("tool"), Packed("fixed.txt"), Packed("script.sh"), Packed("data.txt")},
                               ToScriptPath(src.path()) + "\\Setup", ToScriptPath(stage.path()) + "\\"))
      << set.Error();
  const struct {
    const char* name;
    mode_t mode;
    std::time_t mtime;
  } expected[] = {{"tool", 0755, when}, {"fixed.txt", 0444, when}, {"script.sh", 0555, when},
                  {"data.txt", 0644, when + 60}};
  for (const auto& e : expected) {
    struct stat st {};
    ASSERT_EQ(::stat((stage / e.name).c_str(), &st), 0) << e.name;
    EXPECT_EQ(st.st_mode & 07777, e.mode) << e.name;
    EXPECT_EQ(st.st_mtime, e.mtime) << e.name;
  }
}

// A stored cabinet made by hand, with any names.
std::string HandMadeCabinet(const std::vector<std::pair<std::string, std::string>>& files, std::uint16_t setId) {
  auto put16 = [](std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
  };
  auto put32 = [&](std::string& s, unsigned v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
  };
  std::string table, data;
  // Each entry is 16 fixed bytes and a zero-terminated name. The offset is the length of the data
  // gathered so far, so it must be written before the bytes are added: five one-byte files get
  // offsets 0 to 4.
  for (const auto& [name, bytes] : files) {
    put32(table, static_cast<unsigned>(bytes.size()));
    put32(table, static_cast<unsigned>(data.size()));
    put16(table, 0);
    put16(table, 0x5A21);  // a DOS date
    put16(table, 0);
    put16(table, 0x20);
    table += name + '\0';
    data += bytes;
  }
  // The header takes 36 bytes and the single folder record 8, so the file table starts at 44. One
  // file with a one-letter name adds 16 + 2 = 18, which puts the data block at 62; with its 8-byte
  // header and one data byte the cabinet is 71 bytes long.
  const unsigned filesAt = 36 + 8, dataAt = filesAt + static_cast<unsigned>(table.size());
  std::string cab = "MSCF";
  put32(cab, 0);
  put32(cab, dataAt + 8 + static_cast<unsigned>(data.size()));
  put32(cab, 0);
  put32(cab, filesAt);
  put32(cab, 0);
  cab += "\x03\x01";
  put16(cab, 1);
  put16(cab, static_cast<unsigned>(files.size()));
  put16(cab, 0);
  // The id must match the one the reader derives from the base name, or the cabinet is refused as
  // part of another set.
  put16(cab, setId);
  put16(cab, 0);
  put32(cab, dataAt);
  put16(cab, 1);
  put16(cab, 0);
  cab += table;
  put32(cab, 0);  // no checksum
  // Stored data has equal packed and unpacked sizes. The fields are 16 bits wide, so this helper
  // suits only small contents that fit one block.
  put16(cab, static_cast<unsigned>(data.size()));
  put16(cab, static_cast<unsigned>(data.size()));
  return cab + data;
}

TEST(CabinetSet, HostileNamesStageNothingOutside) {
  Folder root;
  fs::create_directories(root / "src");
  // The stage lies two levels down so that a name climbing out with .. would land in stage or
  // root, where the listings below would show it.
  fs::create_directories(root / "stage/t");
  const std::string absolute = root / "abs";
  Write(root / "src/Setup1.Cab",
        HandMadeCabinet({{"..\\escape", "1"}, {absolute, "2"}, {"a/b", "3"}, {"..", "4"}, {"sub\\..\\x", "5"}},
                        cabinet::SetIdentifier("Setup")));
  CCabinetSet set;
  // The items name the last component of each stored name, with both slash kinds taken as
  // separators. The entry named .. is passed over and the call still succeeds, so five entries
  // give four files.
  std::vector<InstallItem> items = {Packed("escape"), Packed("abs"), Packed("b"), Packed(".."), Packed("x")};
  ASSERT_TRUE(set.ExtractItems(items, ToScriptPath(root / "src") + "\\Setup", ToScriptPath(root / "stage/t") + "\\"))
      << set.Error();
  EXPECT_EQ(Entries(root / "stage/t"), (std::vector<std::string>{"abs", "b", "escape", "x"}));
  EXPECT_EQ(Entries(root.path()), (std::vector<std::string>{"src", "stage"}));
  EXPECT_EQ(Entries(root / "stage"), std::vector<std::string>{"t"});
  EXPECT_EQ(Bytes(root / "stage/t/escape"), "1");

  // A staged file is never written over, nor through a link.
  Folder again;
  // The link dangles. Opening b for writing through it would create root/target, which the last
  // check would see.
  fs::create_symlink(root / "target", again / "b");
  CCabinetSet second;
  EXPECT_FALSE(second.ExtractItems({Packed("b")}, ToScriptPath(root / "src") + "\\Setup",
                                   ToScriptPath(again.path()) + "\\"));
  EXPECT_FALSE(fs::exists(root / "target"));
}

TEST(CabinetSet, ReadsACabinetFromGcab) {
  Folder dir;
  Write(dir / "one.txt", std::string(5000, 'x'));
  Write(dir / "two.bin", Noise(40000, 7));
  const ProcessExit made = RunProcess("/usr/bin/gcab", {"-c", "-z", dir / "made.cab", dir / "one.txt", dir / "two.bin"}, 60000);
  ASSERT_TRUE(made.Succeeded()) << "gcab: " << made.kind << " " << made.code;
  // CContext is used directly here, without CCabinetSet. ReadHeader comes first because Copy wants
  // the set id, and this cabinet has no base name to derive it from.
  auto context = cabinet::CContext::Create();
  ASSERT_TRUE(context);
  cabinet::CabinetHeader header;
  ASSERT_TRUE(context->ReadHeader(dir / "made.cab", header)) << context->Error();
  EXPECT_FALSE(header.hasNext);
  fs::create_directory(dir / "out");
  struct All final : cabinet::ICopyNotify {
    bool FileToCopy(const cabinet::StoredFile&) override { return true; }
    void Written(std::size_t n) override { bytes += n; }
    void FileComplete(const cabinet::StoredFile& f, const std::string&) override { done.push_back(f.name); }
    bool NextCabinet(const std::string&, int, std::string&) override { return false; }
    std::size_t bytes = 0;
    std::vector<std::string> done;
  } all;
  ASSERT_TRUE(context->Copy(dir / "made.cab", header.setId, dir / "out", all)) << context->Error();
  EXPECT_EQ(all.bytes, 45000u);
  EXPECT_EQ(Bytes(dir / "out/one.txt"), std::string(5000, 'x'));
  EXPECT_TRUE(Bytes(dir / "out/two.bin") == Noise(40000, 7));
}

TEST(CabinetSet, SetIdentifier) {
  // An independent, bit by bit CRC-32 over the name in ASCII capitals, folded to 16 bits by
  // combining its upper and lower halves.
  auto reference = [](std::string_view s) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char ch : s) {
      crc ^= static_cast<unsigned char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
      for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    crc = ~crc;
    return static_cast<std::uint16_t>((crc >> 16) ^ (crc & 0xFFFF));
  };
  // The well-known check value: CRC-32 of "123456789" is 0xCBF43926.
  EXPECT_EQ(cabinet::SetIdentifier("123456789"), 0xCBF4 ^ 0x3926);
  EXPECT_EQ(cabinet::SetIdentifier("Setup"), cabinet::SetIdentifier("SETUP"));
  EXPECT_EQ(cabinet::SetIdentifier("Setup"), reference("Setup"));
  EXPECT_NE(cabinet::SetIdentifier("Setup"), cabinet::SetIdentifier("Other"));
}

TEST(CabinetSet, PackerCommandLine) {
  Folder dir;
  // The names differ only in case, so they are two files on the host but one name to the
  // extraction, which ignores case; the packer must refuse the pair and leave no cabinet behind.
  Write(dir / "Name.txt", "a");
  Write(dir / "name.TXT", "b");
  EXPECT_TRUE(RunProcess(MKCABSET_PATH, {"--help"}, 60000).Succeeded());
  const ProcessExit twins = RunProcess(MKCABSET_PATH, {dir / "Set", dir / "Name.txt", dir / "name.TXT"}, 60000);
  EXPECT_EQ(twins.kind, ProcessExit::kExited);
  EXPECT_EQ(twins.code, 1);
  EXPECT_FALSE(fs::exists(dir / "Set1.Cab"));
  EXPECT_TRUE(RunProcess(MKCABSET_PATH, {"--mszip", "--max-bytes", "4096", dir / "Set", dir / "Name.txt"}, 60000)
                  .Succeeded());
  cabinet::CabinetHeader header;
  auto context = cabinet::CContext::Create();
  ASSERT_TRUE(context->ReadHeader(dir / "Set1.Cab", header)) << context->Error();
  EXPECT_EQ(header.setId, cabinet::SetIdentifier("Set"));
  // Header, folder record and the fixed part of one file entry take 36 + 8 + 16 = 60 bytes
  // already, which leaves no room for the name or the data.
  EXPECT_EQ(RunProcess(MKCABSET_PATH, {"--max-bytes", "60", dir / "Tiny", dir / "Name.txt"}, 60000).code, 1);
}

}  // namespace
}  // namespace orbi::setup
