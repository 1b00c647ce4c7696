// Disk space: the size texts, the sums over the items, and the free-space walk.
#include <gtest/gtest.h>

#include <filesystem>

#include "setup/engine/installengine.h"
#include "setup/engine/tests/test_files.h"

namespace orbi::setup {
namespace {

using testing::Folder;
using testing::Write;

TEST(DiskSpace, ByteCountTexts) {
  constexpr std::uint64_t MiB = 1024 * 1024, GiB = 1024 * MiB;
  const struct {
    std::uint64_t count;
    const char* text;
  } table[] = {
      {0, "0 B   "},
      {1, "1 B   "},
      {1023, "1023 B   "},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {MiB - 1, "1024.00 KB"},
      {MiB, "1.00 MB"},
      {5 * MiB + MiB / 4, "5.25 MB"},
      {GiB - 1, "1024.00 MB"},
      {GiB, "1.00 GB"},
      {3221225472ull, "3.00 GB"},
      {4 * GiB - 1, "4.00 GB"},
      // Above 4 GiB the count is cut to whole MiB first: 4 GiB + 5.19 MiB would read 4.01.
      {4 * GiB + 5 * MiB + 200000, "4.00 GB"},
      {4 * GiB + 6 * MiB, "4.01 GB"},
      {~0ull, "17179869184.00 GB"},
  };
  // The unit is chosen from the exact count and only then is the value rounded, so one byte short
  // of a MiB reads 1024.00 KB. Above 4 GiB, 6 MiB more gives 4102 / 1024 = 4.006, shown as 4.01.
  // Below 1 KB three blanks follow the B.
  for (const auto& row : table) EXPECT_EQ(CInstallEngine::FormatByteCount(row.count), row.text) << row.count;
}

TEST(DiskSpace, SumsCountItemsInsideTheFolderByWholeComponents) {
  CInstallScript script;
  ASSERT_TRUE(script.ParseText(
      "[One, \"\", T];"
      "a, \\x\\App\\a, 100;"
      "b, \\x\\Apps\\b, 20;"
      "c, \\x\\App\\sub\\c, 3, I;"
      "[Two, \"\", C];"
      "d, \\x\\App\\d, 4000;"
      "e, \\x\\App, 50000, X;"));
  // After these two calls the items of One are selected and those of Two are not; the sums over
  // selected items depend on it.
  script.ApplySetupType(SetupType::Full);
  script.MarkGroupSelection(-1, false);
  CInstallEngine engine;
  engine.SetScript(&script);
  // With an empty folder the first argument picks the option by its position in the item list,
  // where headings count too: One is 0 and Two is 4. So 100 + 20 + 3 is 123.
  EXPECT_EQ(engine.SumItemSizes(0, "", false), 123u) << "one option";
  EXPECT_EQ(engine.SumItemSizes(0, "", true), 123u) << "the selected items";
  EXPECT_EQ(engine.SumItemSizes(4, "", false), 54000u) << "the second option";
  // With a folder given, items of both options count, here 100 + 4000 + 50000, and c is left out:
  // marked I, it belongs to SumInstalledSizes instead. Item e, whose path is the folder itself, is
  // included.
  EXPECT_EQ(engine.SumItemSizes(0, "\\x\\App", false), 54100u) << "not \\x\\Apps, not installed ones";
  EXPECT_EQ(engine.SumItemSizes(0, "\\x\\App\\", true), 100u);
  EXPECT_EQ(engine.SumItemSizes(0, "\\x", false), 54120u);
  EXPECT_EQ(engine.SumInstalledSizes(0, "\\x\\App", false), 3u);
  EXPECT_EQ(engine.SumInstalledSizes(0, "\\x\\Ap", false), 0u) << "a part of a name is no folder";
  EXPECT_EQ(engine.SumInstalledSizes(0, "", false), 0u);
}

TEST(DiskSpace, TheFreeSpaceWalkClimbsToAFolderThatExistsAndToTheRoot) {
  Folder dir;
  Write(dir / "file", "12345");
  EXPECT_TRUE(CInstallEngine::FileHasSize(dir.script("file"), 5));
  EXPECT_FALSE(CInstallEngine::FileHasSize(dir.script("file"), 4));
  EXPECT_FALSE(CInstallEngine::FileHasSize(dir.script("none"), 0));
  EXPECT_TRUE(CInstallEngine::FileExists(dir.script("file")));
  EXPECT_FALSE(CInstallEngine::FileExists(dir.script("none")));

  std::uint64_t available = 0, total = 0;
  ASSERT_TRUE(CInstallEngine::GetFreeSpace(ToScriptPath(dir.path()), available, total));
  EXPECT_GT(total, 0u);
  EXPECT_LE(available, total);
  // GetFreeSpace does not climb: a missing folder is an error. The climb is done by CheckDiskSpace
  // below.
  EXPECT_FALSE(CInstallEngine::GetFreeSpace(dir.script("new"), available, total));

  CInstallScript script;
  ASSERT_TRUE(script.ParseText("[One, \"\", T];a, " + dir.script("new\\deeper\\a") + ", 1000;"));
  script.ApplySetupType(SetupType::Full);
  script.MarkGroupSelection(-1, false);
  CInstallEngine engine;
  engine.SetScript(&script);
  // The space free may change between two queries on a shared machine: either reading will do.
  const auto expect = [&](const std::string& path, const std::string& shown, const std::string& required,
                          bool recompute) {
    std::uint64_t before = 0, after = 0;
    CInstallEngine::GetFreeSpace(ToScriptPath(shown), before, total);
    std::string message;
    EXPECT_TRUE(engine.CheckDiskSpace(0, recompute, path, &message));
    CInstallEngine::GetFreeSpace(ToScriptPath(shown), after, total);
    const std::string head = "Destination Drive: '" + shown + "'\nRequired space: " + required + "\nAvailable space: ";
    EXPECT_TRUE(message == head + CInstallEngine::FormatByteCount(before) ||
                message == head + CInstallEngine::FormatByteCount(after))
        << message;
  };
  // Neither new nor deeper exists, so the message names the nearest folder above that does.
  expect(dir.script("new\\deeper"), dir.path(), "1000 B   ", true);
  expect("\\no-such-folder-anywhere\\x\\y", "/", "1000 B   ", false);  // the kept size
  EXPECT_TRUE(engine.CheckDiskSpace(0, true, "", nullptr)) << "no destination";

  // More than any disk holds: 4,000 items of 2 GiB - 1.
  for (int i = 0; i < 4000; ++i)
    script.Items().push_back(InstallItem{"big", dir.script("new\\big" + std::to_string(i)), 0x7FFFFFFF,
                                         flag::kItem | flag::kSelected});
  // The engine holds a pointer to the script, so the added items count once the sizes are
  // recomputed. With the 1000 bytes of the first item the sum is 3000 bytes short of 8000 GiB,
  // which rounds to 8000.00.
  std::string message;
  EXPECT_FALSE(engine.CheckDiskSpace(0, true, dir.script("new"), &message));
  EXPECT_NE(message.find("Required space: 8000.00 GB"), std::string::npos) << message;
}

}  // namespace
}  // namespace orbi::setup
