// The editor program's decisions without windows: the command line, the settings, the
// hand-over request's bytes, the channel slots and the committed size against the free
// temporary space.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "editor/views/editor_shell.h"
#include "instfile/wave.h"
#include "platform/base/base.h"
#include "platform/registry/registry.h"
#include "testing/registry_reset.h"

namespace {

using namespace orbiedit;

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(EditorCommandLine, TheSwitchTableWhole)
{
    struct Case {
        std::vector<std::string> args;
        int channel, port;
        bool download, splash;
        int index;
    };
    const Case cases[] = {
        {{"-c16"}, 0, 0, false, true, -1},
        {{"-c15"}, 15, 0, false, true, -1},
        {{"-c5", "-c"}, 5, 0, false, true, -1},          // a bare c leaves the channel
        {{"-c123"}, 12, 0, false, true, -1},             // two characters are read
        {{"-p4"}, 0, 0, false, true, -1},
        {{"-p3"}, 0, 3, false, true, -1},
        {{"-C5", "-P2"}, 0, 0, false, true, -1},         // upper case is ignored
        {{"-d"}, 0, 0, false, true, -1},                 // d without a file: dropped, splash on
        {{"-d", "/tmp/x.orb"}, 0, 0, true, false, -1},   // with a file: the splash goes
        {{"/tmp/x.orb", "-s"}, 0, 0, false, false, -1},
        {{"-i3", "/tmp/x.orb"}, 0, 0, false, true, 3},
        {{"-ix", "-i", "/tmp/x.orb"}, 0, 0, false, true, -1},
        {{"-q", "-z9"}, 0, 0, false, true, -1},          // other letters are ignored
    };
    for (const Case& c : cases) {
        const EditorCommandLine line = ParseEditorCommandLine(c.args);
        const std::string name = ::testing::PrintToString(c.args);
        EXPECT_EQ(line.channel, c.channel) << name;
        EXPECT_EQ(line.port, c.port) << name;
        EXPECT_EQ(line.download, c.download) << name;
        EXPECT_EQ(line.splash, c.splash) << name;
        EXPECT_EQ(line.instrumentIndex, c.index) << name;
        EXPECT_FALSE(line.help) << name;
    }
    // "/" begins a path; a relative one is made absolute against the current folder.
    EXPECT_EQ(ParseEditorCommandLine({"/tmp/x.orb"}).file, "/tmp/x.orb");
    EXPECT_EQ(ParseEditorCommandLine({"a/../f.orb", "g.orb"}).file,
              (std::filesystem::current_path() / "f.orb").string());
    const EditorCommandLine flags = ParseEditorCommandLine({"-l", "-r", "-v"});
    EXPECT_TRUE(flags.log && flags.fineStartOffset && flags.verify);
    EXPECT_FALSE(flags.noSplash);
    EXPECT_TRUE(ParseEditorCommandLine({"--help"}).help);
    EXPECT_NE(EditorHelpText().find("-cN"), std::string::npos);
}

TEST(EditorSettings, TheDefaultsReadWholeAndWhatIsWrittenReadsBack)
{
    // The defaults are what a registry nobody wrote gives; other cases of this process write
    // the editor's keys (a closed frame its FrameMaximized).
    orbi::testing::EmptyRegistry();
    const EditorSettings d = ReadEditorSettings();
    EXPECT_EQ(d.audioEditor, "");
    EXPECT_FALSE(d.retuneOnDrag || d.updateAfterEdit || d.updateAfterReplace || d.fileNameOverrides ||
                 d.defaultStereo || d.intWaveNames || d.noQWarning || d.noCRCWarning || d.frameMaximized);
    EXPECT_EQ(d.tempDir, "");
    EXPECT_TRUE(d.warnOnReload && d.warnOnFullSave && d.maximizeChildren);
    EXPECT_EQ(d.middleCOctave, CVoxWave::GetMiddleCOctave());
    EXPECT_EQ(d.unityGuessMethod, 0);
    EXPECT_EQ(d.unityNoteAdjust, 0);
    EXPECT_EQ(d.defaultSplits, 0);
    for (const std::string& f : d.recentFiles)
        EXPECT_EQ(f, "");
    EXPECT_EQ(WorkspaceFolder(), "");

    EditorSettings s = d;
    s.audioEditor = "/usr/bin/audacity";
    s.retuneOnDrag = true;
    s.tempDir = "/var/tmp";
    s.warnOnReload = false;
    s.middleCOctave = 5;
    s.unityGuessMethod = 2;
    s.unityNoteAdjust = -12;
    s.defaultSplits = 4;
    s.defaultStereo = true;
    s.maximizeChildren = false;
    s.noCRCWarning = true;
    s.frameMaximized = true;
    for (const char* f : {"/a.orb", "/b.orb", "/c.orb", "/d.orb", "/b.orb", "/e.orb"})
        AddRecentFile(s, f);
    ASSERT_TRUE(WriteEditorSettings(s));
    const EditorSettings r = ReadEditorSettings();
    EXPECT_EQ(r.audioEditor, s.audioEditor);
    EXPECT_TRUE(r.retuneOnDrag);
    EXPECT_EQ(r.tempDir, "/var/tmp");
    EXPECT_FALSE(r.warnOnReload);
    EXPECT_EQ(r.middleCOctave, 5);
    EXPECT_EQ(r.unityGuessMethod, 2);
    EXPECT_EQ(r.unityNoteAdjust, -12);
    EXPECT_EQ(r.defaultSplits, 4);
    EXPECT_TRUE(r.defaultStereo);
    EXPECT_FALSE(r.maximizeChildren);
    EXPECT_TRUE(r.noCRCWarning);
    EXPECT_FALSE(r.frameMaximized) << "the frame writes FrameMaximized, not the settings";
    EXPECT_EQ(r.recentFiles, (std::array<std::string, 4>{"/e.orb", "/b.orb", "/d.orb", "/c.orb"}));
    EXPECT_EQ(orbi::reg::ReadDword(HKEY_CURRENT_USER, kGeneralKey, "FrameMaximized", 7), 7u);

    // FileOpen is taken once.
    ASSERT_TRUE(WriteFileOpen("/x/f.orb"));
    EXPECT_EQ(TakeFileOpen(), "/x/f.orb");
    EXPECT_EQ(TakeFileOpen(), "");
    EXPECT_EQ(orbi::reg::ReadString(HKEY_CURRENT_USER, kGeneralKey, "FileOpen", "none"), "");

    // The process's profile goes back to the defaults: later tests start the program on it.
    ASSERT_TRUE(WriteEditorSettings(d));
}

TEST(EditorHandOver, TheRequestsBytesAndWhatIsRefused)
{
    HandOver h;
    h.channel = 5;
    h.port = 2;
    h.download = true;
    h.instrumentIndex = -1;
    h.path = "/a b/f.orb";
    const std::string bytes = EncodeHandOver(h);
    const std::string head("\x1B\x80\0\0" "\x05\0\0\0" "\x02\0\0\0" "\x01\0\0\0" "\xFF\xFF\xFF\xFF", kHandOverHeadBytes);
    EXPECT_EQ(bytes, head + "/a b/f.orb");
    HandOver back;
    ASSERT_TRUE(DecodeHandOver(bytes, back));
    EXPECT_EQ(back.channel, 5);
    EXPECT_EQ(back.port, 2);
    EXPECT_TRUE(back.download);
    EXPECT_EQ(back.instrumentIndex, -1);
    EXPECT_EQ(back.path, "/a b/f.orb");
    EXPECT_TRUE(DecodeHandOver(head, back)) << "a request without a file";
    EXPECT_EQ(back.path, "");

    std::string other = bytes;
    other[0] = 0x1C;
    EXPECT_FALSE(DecodeHandOver(other, back));
    EXPECT_FALSE(DecodeHandOver(bytes.substr(0, kHandOverHeadBytes - 1), back));
    EXPECT_FALSE(DecodeHandOver(head + std::string("/a\0b", 4), back));
    EXPECT_FALSE(DecodeHandOver(head + "/" + std::string(kHandOverPathMax, 'x'), back));
    EXPECT_TRUE(DecodeHandOver(head + std::string(kHandOverPathMax, 'x'), back));

    // Channel and port become slot indexes only inside the table.
    for (int c : {-1, 16, 0x7FFFFFFF})
        EXPECT_EQ(ClampChannel(c), 0) << c;
    EXPECT_EQ(ClampChannel(15), 15);
    for (int p : {-1, 4, 1000})
        EXPECT_EQ(ClampPort(p), 0) << p;
    EXPECT_EQ(ClampPort(3), 3);
}

TEST(ChannelSlots, AFrameHoldsOneSlotAndTwoFramesNeverShareOne)
{
    ChannelSlots slots;
    int a = 0, b = 0;
    const void* first = &a;
    const void* second = &b;
    slots.SetPending(5, 2);
    int channel = -1, port = -1;
    ASSERT_TRUE(slots.ClaimPendingSlot(first, channel, port));
    EXPECT_EQ(channel, 5);
    EXPECT_EQ(port, 2);
    EXPECT_EQ(slots.PendingChannel(), 0);
    EXPECT_EQ(slots.PendingPort(), 0);
    EXPECT_EQ(slots.At(5, 2), first);

    // Another frame cannot take it; the first may take it again.
    EXPECT_FALSE(slots.ClaimSlot(second, 5, 2));
    EXPECT_TRUE(slots.ClaimSlot(first, 5, 2));
    // A new slot moves the frame: it holds one slot at most.
    EXPECT_TRUE(slots.ClaimSlot(first, 0, 3));
    EXPECT_EQ(slots.At(5, 2), nullptr);
    EXPECT_TRUE(slots.ClaimSlot(second, 5, 2));
    slots.SetPending(0, 3);
    EXPECT_FALSE(slots.ClaimPendingSlot(second, channel, port)) << "held by the first";
    // Channel "-" holds none.
    EXPECT_TRUE(slots.ClaimSlot(first, -1, 0));
    EXPECT_FALSE(slots.SlotOf(first, channel, port));
    EXPECT_FALSE(slots.ClaimSlot(first, 16, 0));
    EXPECT_FALSE(slots.ClaimSlot(first, 0, 4));
    slots.ReleaseSlots(second);
    EXPECT_EQ(slots.At(5, 2), nullptr);
    slots.SetPending(99, -3);
    EXPECT_EQ(slots.PendingChannel(), 0);
    EXPECT_EQ(slots.PendingPort(), 0);
}

TEST(CommittedSpace, WarnsOnceAtEachCrossingOf95PercentOfTheFreeSpace)
{
    CommittedSpace space;
    space.SetFree(100 * kMiB);
    EXPECT_EQ(TempFreeText(space), "Temp free: 100.0 MB");
    const std::int64_t limit = static_cast<std::int64_t>((100 * kMiB / 100) * 95);
    EXPECT_FALSE(space.Add(limit));
    EXPECT_TRUE(space.Add(1)) << "95 % plus one byte";
    EXPECT_FALSE(space.Add(10 * kMiB)) << "once";
    EXPECT_FALSE(space.Add(-static_cast<std::int64_t>(10 * kMiB) - 1)) << "back to 95 %";
    EXPECT_TRUE(space.Add(1)) << "up again";
    EXPECT_FALSE(space.Add(-static_cast<std::int64_t>(space.Committed()) - 5));
    EXPECT_EQ(space.Committed(), 0u) << "never below zero";

    // 4 GiB or more free: the status's value, and no warning for what fits.
    space.SetFree(6ull << 30);
    EXPECT_EQ(space.Free(), 4294967295u);
    EXPECT_EQ(TempFreeText(space), "Temp free: 6144.0 MB") << "the pane shows what is free";
    space.SetFree(4ull << 30);
    EXPECT_EQ(space.Free(), 4294967295u);
    EXPECT_FALSE(space.Add(3ll << 30));
    // The sum is kept in 64 bits: 5 GiB is not 1 GiB.
    EXPECT_TRUE(space.Add(2ll << 30));
    EXPECT_EQ(space.Committed(), 5ull << 30);
    EXPECT_EQ(CommittedText(space.Committed()), "Committed: 5120.0 MB");

    // A failed query: "<error>" and no warning.
    CommittedSpace unknown;
    unknown.SetFree(std::nullopt);
    EXPECT_EQ(TempFreeText(unknown), "Temp free: <error>");
    EXPECT_EQ(unknown.Free(), 4294967295u);
    EXPECT_FALSE(unknown.Add(8ll << 30));
    EXPECT_EQ(TempDirectoryText("/var/tmp"), "Temp directory: /var/tmp");
}

TEST(EditorTempDirectory, OnlyAnExistingDirectoryThatIsNoRoot)
{
    const std::string home = orbi::HomeDirectory();
    EXPECT_TRUE(IsUsableTempDirectory(home));
    EXPECT_FALSE(IsUsableTempDirectory("/"));
    EXPECT_FALSE(IsUsableTempDirectory("/.."));
    EXPECT_FALSE(IsUsableTempDirectory(""));
    EXPECT_FALSE(IsUsableTempDirectory(home + "/missing"));
    const std::string file = home + "/plain";
    std::ofstream(file) << "x";
    EXPECT_FALSE(IsUsableTempDirectory(file));
}

}  // namespace
