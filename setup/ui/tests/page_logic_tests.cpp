// The pages' decisions without windows: step states and layout, the file filter, the
// chooser's start path, the panel figures and the options list.
#include <gtest/gtest.h>

#include "setup/ui/tests/page_test_kit.h"

namespace orbi::setup::ui {
namespace {

using testing::Folder;
using testing::ScriptRig;

TEST(SetupPages, StepStatesAndLayout) {
  using S = StageState;
  struct Case {
    int stage;
    std::array<S, 4> states;
  };
  const Case cases[] = {
      {STAGE_LICENCE, {S::Current, S::Pending, S::Pending, S::Pending}},
      {STAGE_SETUP_TYPE, {S::Done, S::Current, S::Pending, S::Pending}},
      {STAGE_DIRECTORIES, {S::Done, S::Done, S::Current, S::Pending}},
      {STAGE_VERIFICATION, {S::Done, S::Done, S::Done, S::Current}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    EXPECT_EQ(StageStates(c.stage), c.states);
  }
  EXPECT_EQ(StageImage(S::Done), 0);
  EXPECT_EQ(StageImage(S::Current), 4);
  EXPECT_EQ(StageImage(S::Pending), 1);
  // top + h/2 + n * (height/6), integer divisions.
  EXPECT_EQ(StageTop(0, 16, 132, 0), 8);
  EXPECT_EQ(StageTop(0, 16, 132, 3), 8 + 3 * 22);
  EXPECT_EQ(StageTop(5, 13, 100, 2), 5 + 6 + 2 * 16);
}

TEST(FolderChooser, FileFilterAndStartPath) {
  const auto filter = SplitFilter("wav||aif|");
  EXPECT_EQ(filter, (std::vector<std::string>{"wav", "aif"}));
  struct Case {
    const char* name;
    bool included;
  };
  const Case cases[] = {{"a.b.wav", false}, {"a.wav", true}, {"A.AIF", true}, {"wav", true},
                        {".wav", false},    {"a.mp3", false}, {"a", false}};
  for (const Case& c : cases) EXPECT_EQ(IncludeFile(filter, c.name), c.included) << c.name;
  EXPECT_TRUE(IncludeFile({}, "a.b.wav")) << "no filter takes every file";

  EXPECT_EQ(StartPath(""), "/");
  EXPECT_EQ(StartPath("/"), "/");
  EXPECT_EQ(StartPath("/tmp/a//"), "/tmp/a");
  EXPECT_EQ(StartPath("/tmp/a"), "/tmp/a");
}

// Program, sounds beside a folder whose name begins like the program's, a file for the
// system folder (which is the program directory here) and one for the Windows folder.
std::string PanelScript(const Folder& dir, const std::string& more = "") {
  return "[Program, \"The program\", TCP];\n"
         "a.txt, $InstallDir$\\a.txt, 1000, A;\n"
         "s.so, $SYSTEMDIR$\\s.so, 200;\n"
         "w.ini, $WINDIR$\\w.ini, 30;\n"
         "x.txt, " + dir.script("Orbi2") + "\\x.txt, 4;\n"
         "[Sounds, \"The sounds\", TP];\n"
         "b.wav, $OptionalDir$\\b.wav, 50000;\n" + more +
         "[Settings];\n$Title$=\"Orbi\";\n$InstallDir$=\"" + dir.script("Orbi") + "\";\n"
         "$OptionalDir$=\"" + dir.script("Sounds") + "\";\n";
}

TEST(SetupPages, PanelFiguresCountEachItemOnceByWholeComponents) {
  Folder dir;
  ScriptRig rig(PanelScript(dir));
  ASSERT_TRUE(rig.parsed) << rig.script.Error();
  rig.script.ApplySetupType(SetupType::Personal);
  const std::string program = dir.script("Orbi");
  const PanelFigures p = ComputePanelFigures(&rig.script, "$InstallDir$", true);
  // a.txt, s.so (system folder = program folder, counted once) and w.ini; not Orbi2's x.txt.
  EXPECT_EQ(p.required, CInstallEngine::FormatByteCount(1230));
  EXPECT_EQ(p.preinstalled, CInstallEngine::FormatByteCount(0));
  const PanelFigures s = ComputePanelFigures(&rig.script, dir.script("Sounds"), false);
  EXPECT_EQ(s.required, CInstallEngine::FormatByteCount(rig.engine.SumItemSizes(0, dir.script("Sounds"), true)));
  EXPECT_EQ(s.required, CInstallEngine::FormatByteCount(50000));

  // An item already present moves from required to pre-installed.
  for (InstallItem& it : rig.script.Items())
    if (it.name == "a.txt") it.flags |= flag::kInstalled;
  const PanelFigures after = ComputePanelFigures(&rig.script, program, true);
  EXPECT_EQ(after.required, CInstallEngine::FormatByteCount(230));
  EXPECT_EQ(after.preinstalled, CInstallEngine::FormatByteCount(1000));

  // Not made yet: the nearest existing parent answers.
  std::uint64_t nearest = 0, total = 0;
  EXPECT_FALSE(CInstallEngine::GetFreeSpace(dir.script("not/yet/made"), nearest, total));
  ASSERT_TRUE(NearestFreeSpace(dir.script("not/yet/made"), nearest));
  EXPECT_GT(nearest, 0u);
  EXPECT_NE(ComputePanelFigures(&rig.script, dir.script("not/yet/made"), false).free, "-");

  // An empty directory: free and pre-installed "-" then zero, required every selected item.
  const PanelFigures none = ComputePanelFigures(&rig.script, "", false);
  EXPECT_EQ(none.free, "-");
  EXPECT_EQ(none.preinstalled, CInstallEngine::FormatByteCount(0));
  EXPECT_EQ(none.required, CInstallEngine::FormatByteCount(1000 + 200 + 30 + 4 + 50000));
  // No script: "?" and zero.
  const PanelFigures bare = ComputePanelFigures(nullptr, program, true);
  EXPECT_EQ(bare.required, "?");
  EXPECT_EQ(bare.preinstalled, CInstallEngine::FormatByteCount(0));
}

TEST(SetupPages, OptionsModelTicksRequiredAndAppliesTo) {
  Folder dir;
  ScriptRig rig(PanelScript(dir, "[Extra, \"Elsewhere\", T];\ne.txt, \\opt\\elsewhere\\e.txt, 7;\n"));
  ASSERT_TRUE(rig.parsed) << rig.script.Error();
  rig.script.ApplySetupType(SetupType::Personal);
  const std::size_t program = rig.Header("Program"), sounds = rig.Header("Sounds");
  rig.script.MarkOptionRequired(program);
  OptionsModel model;
  model.Fill(rig.script, {{program, 1234}, {sounds, 50000}}, "$InstallDir$", dir.script("Sounds"));
  ASSERT_EQ(model.Rows().size(), 2u);
  EXPECT_EQ(model.Rows()[0].appliesTo, 0);
  EXPECT_EQ(model.Rows()[1].appliesTo, 1);
  EXPECT_EQ(model.AppliedTo(1), "Applied to Sound Directory");
  EXPECT_TRUE(model.Rows()[0].ticked);
  EXPECT_EQ(model.Image(0), IMG_CHECK);

  // The required option refuses its untick and stays selected.
  EXPECT_EQ(model.DoubleClick(0), OptionsModel::Toggle::Refused);
  EXPECT_TRUE(rig.script.Items()[program].flags & flag::kSelected);
  // Two double clicks leave the option and its files as before.
  const auto before = rig.script.Items();
  EXPECT_EQ(model.DoubleClick(1), OptionsModel::Toggle::Unticked);
  EXPECT_FALSE(rig.script.Items()[sounds + 1].flags & flag::kSelected) << "its file follows";
  EXPECT_EQ(model.Image(1), IMG_BLANK);
  rig.script.Items()[sounds].flags |= flag::kChanged;
  EXPECT_EQ(model.Image(1), IMG_HOURGLASS);
  rig.script.Items()[sounds].flags &= ~flag::kChanged;
  EXPECT_EQ(model.DoubleClick(1), OptionsModel::Toggle::Ticked);
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(rig.script.Items()[i].flags, before[i].flags) << i;

  // An option whose files lie in neither directory applies to the program directory.
  const std::size_t extra = rig.Header("Extra");
  OptionsModel alone;
  alone.Fill(rig.script, {{extra, 7}}, "$InstallDir$", dir.script("Sounds"));
  EXPECT_EQ(alone.Rows()[0].appliesTo, -1);
  EXPECT_EQ(alone.AppliedTo(0), "Applied to Program Directory");
  // Ticking clears a removal mark.
  rig.script.Items()[extra].flags |= flag::kRemove;
  EXPECT_EQ(alone.DoubleClick(0), OptionsModel::Toggle::Ticked);
  EXPECT_EQ(rig.script.Items()[extra].flags & (flag::kRemove | flag::kSelected), flag::kSelected);
  OptionsModel empty;
  EXPECT_FALSE(empty.ApplySelection(-1));
}

}  // namespace
}  // namespace orbi::setup::ui
