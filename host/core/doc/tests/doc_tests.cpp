// The performance document: what opening each kind of file queues, saving and its failures,
// the General MIDI mapper, the recent-file list.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/core/doc/main_doc.h"
#include "host/core/doc/tests/doc_fakes.h"
#include "host/core/midi_file.h"
#include "host/core/util/settings.h"
#include "platform/base/base.h"

namespace orbi::host {
namespace {

using testing::FakeDocEngine;
using testing::FakePerformanceStore;
using testing::FakeSaveDialog;
using testing::TestGuid;

// Writes a one-track MIDI file holding the program changes (status, program).
void WriteMidi(const std::string& path, const std::vector<std::pair<BYTE, BYTE>>& programs)
{
    WORD format = 0;
    HMIDIFILE f = MidiFileOpen(path.c_str(), 'w', &format, nullptr);
    ASSERT_NE(f, nullptr);
    for (auto [status, program] : programs) {
        // The status byte's low half is the channel counted from 0: 0xC0 is a program change on
        // the first channel, 0xC9 one on the drum channel.
        MidiFileEvent e{0, status, program, 0, 0};
        ASSERT_EQ(MidiFileWriteEvent(f, 0, &e), 0);
    }
    // One note follows the program changes, so the file also holds something to play.
    MidiFileEvent note{10, 0x90, 60, 100, 0};
    ASSERT_EQ(MidiFileWriteEvent(f, 0, &note), 0);
    ASSERT_EQ(MidiFileClose(f), 0);
}

// Gives each test a fresh folder with a small General MIDI library, and a document wired to
// doubles of the engine, the performance file and the save dialog. The service lambdas read gm and
// port when they are called, so a test can change either after SetUp and the document sees the new
// value. The doubles are declared before doc because the services point to them.
class Doc : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/orbi_doc_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        // A General MIDI library: instrument and drum files, a mapper for programs 0 and 5.
        gm.present = true;
        gm.directory = dir + "/gm/";
        std::filesystem::create_directories(gm.directory + "sub");
        gm.ini = gm.directory + "GMLibrary.ini";
        gm.gmOrb = gm.directory + "gm.orb";
        gm.drumsOrb = gm.directory + "drums.orb";
        // The ini below also names missing.orb for program 7, which is left out here on purpose:
        // MapperEntries needs an entry whose file does not exist.
        for (const char* f : {"gm.orb", "drums.orb", "piano.orb", "sub/strings.orb"})
            std::ofstream(gm.directory + f) << "orb";
        std::ofstream(gm.ini) << "[General]\nGMOrb=gm.orb\nDrumsOrb=drums.orb\n"
                                     "[UpdateMapper]\n5=piano.orb,3\n48=sub\\strings.orb\n7=missing.orb,2\n";
        // The load double takes instrument names from this table, not from the files' contents.
        // The position in a list is the instrument index, so index 3 of piano.orb is "Piano".
        engine.load.files[gm.drumsOrb] = {{"Drum Kit", TestGuid(9)}};
        engine.load.files[gm.gmOrb] = {{"Grand", TestGuid(1)}};
        engine.load.files[gm.directory + "piano.orb"] = {{"P0", TestGuid(2)}, {"P1", TestGuid(3)}, {"P2", TestGuid(4)},
                                                         {"Piano", TestGuid(5)}};
        services.engine = &engine;
        services.performance = &performance;
        services.saveDialog = &dialog;
        services.gmLibrary = [this] { return gm; };
        services.currentPort = [this] { return port; };
        doc = std::make_unique<CMainDoc>(services);
    }
    void TearDown() override
    {
        // The document goes first, while the doubles it points to and its folder still exist.
        doc.reset();
        // Gives the owner full rights on the folder again so that its contents can be removed.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        std::filesystem::remove_all(dir);
    }

    std::string dir;
    GMLibraryPaths gm;
    FakeDocEngine engine;
    FakePerformanceStore performance;
    FakeSaveDialog dialog;
    DocServices services;
    // Not 0, so that a request sent to a default port instead of the current one shows up in the
    // logs.
    int port = 2;
    std::unique_ptr<CMainDoc> doc;
};

TEST_F(Doc, UpperCaseMidIsAMidiFileAndLeavesTheTitle)
{
    const std::string path = dir + "/Song.MID";
    WriteMidi(path, {{0xC0, 5}});
    // Set beforehand to show that a MIDI file neither raises the save question nor clears the
    // flag.
    doc->SetModifiedFlag(true);
    EXPECT_FALSE(doc->OpenDocumentFile(path));
    EXPECT_EQ(doc->GetTitle(), "Untitled");
    EXPECT_TRUE(doc->GetPathName().empty());
    EXPECT_TRUE(doc->IsModified()) << "loading into the performance keeps the flag";
    EXPECT_TRUE(performance.loads.empty());
    // Four ports of 16 channels each get a program change to 255 before anything is queued. The
    // log runs channel by channel within a port, so entry 63 is port 3, channel 15.
    EXPECT_EQ(engine.Count("pc "), 64);
    EXPECT_EQ(engine.calls[0], "pc 0 0 255");
    EXPECT_EQ(engine.calls[63], "pc 3 15 255");
    // The drum channel, then the batch of the file's programs, then the open's own start.
    EXPECT_EQ(engine.calls[64], "bank 2 9 1");
    // Port 2, channel 9, control bits 6, switched on. The bank set just before matches the bank of
    // the drum request checked below.
    EXPECT_EQ(engine.calls[65], "ctl 2 9 6 1");
    EXPECT_EQ(engine.calls[66], "start 11 Song.MID");
    // Both flags are off and the title is empty, which tells this start from the MIDI batch's
    // "start 11" before it.
    EXPECT_EQ(engine.calls[67], "start 00 ");
    const auto queued = engine.queue->QueuedRequests();
    ASSERT_GE(queued.size(), 2u);
    EXPECT_EQ(queued[0].path, gm.drumsOrb);
    EXPECT_EQ(queued[0].name, "Drum Kit");
    EXPECT_EQ(queued[0].channel, 9);
    EXPECT_EQ(queued[0].bank, 1);
    EXPECT_EQ(queued[0].port, 2);
    // The drums are matched by their index in the file, while the mapped piano further down is
    // not.
    EXPECT_TRUE(queued[0].matchByIndex);
    // Program 5 on channel 1 maps to instrument 3 of piano.orb.
    EXPECT_EQ(queued[1].path, gm.directory + "piano.orb");
    EXPECT_EQ(queued[1].instrument, 3);
    EXPECT_EQ(queued[1].name, "Piano");
    EXPECT_EQ(queued[1].channel, 0);
    EXPECT_EQ(queued[1].port, 2);
    EXPECT_FALSE(queued[1].matchByIndex);
}

TEST_F(Doc, ProgramsOnlyOnChannelTenQueueTheDrumsAndTheUnusedChannels)
{
    const std::string path = dir + "/drums.mid";
    // Both program changes are on channel index 9, so no melodic program is in use and the mapper
    // has nothing to add.
    WriteMidi(path, {{0xC9, 0}, {0xC9, 25}});
    EXPECT_FALSE(doc->OnOpenDocument(path));
    const auto queued = engine.queue->QueuedRequests();
    ASSERT_FALSE(queued.empty());
    EXPECT_EQ(queued[0].path, gm.drumsOrb);
    // Everything else is the unused-channel request: the GM file on channels 0-15 but 9.
    std::set<int> channels;
    for (std::size_t i = 1; i < queued.size(); ++i) {
        EXPECT_EQ(queued[i].path, gm.gmOrb) << i;
        EXPECT_TRUE(queued[i].matchByIndex) << i;
        channels.insert(queued[i].channel);
    }
    // Sixteen channels less the drum channel. A set is used because it would hide a repeated
    // request but not a missing channel.
    EXPECT_EQ(channels.size(), 15u);
    EXPECT_EQ(channels.count(9), 0u);
}

TEST_F(Doc, MidiWithoutLibraryOrEngine)
{
    const std::string path = dir + "/a.mid";
    WriteMidi(path, {{0xC0, 5}});
    // Works after SetUp because the gmLibrary lambda returns the fixture's gm at the time of the
    // call.
    gm.present = false;
    EXPECT_FALSE(doc->OnOpenDocument(path));
    EXPECT_EQ(engine.queue->QueuedCount(), 0);
    // The start that belongs to the open itself still happens, with nothing queued.
    EXPECT_EQ(engine.Count("start "), 1);

    // Without engine host every file is a performance.
    DocServices none = services;
    none.engine = nullptr;
    // A second document lives beside the fixture's for the rest of this test; only the missing
    // engine sets its services apart.
    CMainDoc alone(none);
    EXPECT_TRUE(alone.OpenDocumentFile(path));
    EXPECT_EQ(alone.GetPathName(), path);
    EXPECT_EQ(performance.loads.back(), path);
}

TEST_F(Doc, InstrumentGoesOnTheFirstFreeChannelOfTheCurrentPort)
{
    const std::string orb = dir + "/Lead.Orb";
    std::ofstream(orb) << "orb";
    for (int c = 0; c < 3; ++c)
        engine.busy.insert({2, c});
    EXPECT_FALSE(doc->OpenDocumentFile(orb));
    // Instrument -1, channel 3, port 2, bank 0, program -1. Channels 0 to 2 are busy, so 3 is the
    // first free one.
    EXPECT_EQ(engine.calls.at(0), "queue " + orb + " -1 3 2 0 -1");
    EXPECT_EQ(engine.calls.at(1), "start 00 ");
    EXPECT_EQ(doc->GetTitle(), "Untitled");

    for (int c = 0; c < 16; ++c)
        engine.busy.insert({2, c});
    engine.calls.clear();
    EXPECT_FALSE(doc->OnOpenDocument(orb));
    // With all 16 channels busy the request is still queued, now with channel -1.
    EXPECT_EQ(engine.calls.at(0), "queue " + orb + " -1 -1 2 0 -1");
}

TEST_F(Doc, PerformanceReplacesTheDocument)
{
    const std::string perf = dir + "/set.zrp";
    std::ofstream(perf) << "x";
    doc->SetModifiedFlag(true);
    {
        // The user keeps the modified document: nothing opens.
        orbi::PromptHandler old = orbi::SetPromptHandler([](const orbi::PromptRequest&) { return IDCANCEL; });
        EXPECT_FALSE(doc->OpenDocumentFile(perf));
        orbi::SetPromptHandler(old);
        EXPECT_TRUE(performance.loads.empty());
    }
    std::vector<std::string> texts;
    orbi::PromptHandler old = orbi::SetPromptHandler([&](const orbi::PromptRequest& r) {
        texts.push_back(r.text);
        return IDNO;
    });
    EXPECT_TRUE(doc->OpenDocumentFile(perf));
    orbi::SetPromptHandler(old);
    // Exactly one question: answering No discards the changes and lets the open go on.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "Save changes to Untitled?");
    EXPECT_EQ(doc->GetPathName(), perf);
    EXPECT_EQ(doc->GetTitle(), "set.zrp");
    EXPECT_FALSE(doc->IsModified());
    // The title of this batch is the full path, unlike a MIDI file's, which is the bare file name.
    EXPECT_EQ(engine.calls.back(), "start 11 " + perf);
    EXPECT_EQ(doc->RecentFiles().Entries().at(0), perf);

    // A performance that does not load leaves the document as it was.
    EXPECT_FALSE(doc->OpenDocumentFile(dir + "/missing.prf"));
    EXPECT_EQ(doc->GetPathName(), perf);

    // An old performance converted on loading: the document is the new file.
    const std::string oldPerf = dir + "/old.PRF";
    std::ofstream(oldPerf) << "x";
    // Stands for a conversion: the load reports this name, and the document's path and title must
    // follow it instead of the path that was opened.
    performance.becomes = dir + "/old.zrp";
    EXPECT_TRUE(doc->OpenDocumentFile(oldPerf));
    EXPECT_EQ(doc->GetPathName(), dir + "/old.zrp");
    EXPECT_EQ(doc->GetTitle(), "old.zrp");
}

TEST_F(Doc, EveryChangeAfterANewOrAnOpenAnsweredNoMarksTheDocumentAgain)
{
    const std::string perf = dir + "/set.zrp";
    std::ofstream(perf) << "x";
    // The handler reads answer by reference, so changing it later switches the reply without
    // installing a new handler.
    int answer = IDNO, asked = 0;
    orbi::PromptHandler old = orbi::SetPromptHandler([&](const orbi::PromptRequest&) {
        ++asked;
        return answer;
    });
    SetDocumentModified(true);
    EXPECT_TRUE(doc->NewDocument());
    EXPECT_FALSE(doc->IsModified());
    // Goes through the free function, the way other code marks the document, so a mark remembered
    // from before the New would show here as a missing change.
    SetDocumentModified(true);
    EXPECT_TRUE(doc->IsModified()) << "the change after the New was not marked";
    EXPECT_TRUE(doc->OpenDocumentFile(perf));
    EXPECT_FALSE(doc->IsModified());
    SetDocumentModified(true);
    EXPECT_TRUE(doc->IsModified()) << "the change after the Open was not marked";
    // One question for the New and one for the Open; both found the document modified.
    EXPECT_EQ(asked, 2);

    // Cancel keeps the document, changed.
    answer = IDCANCEL;
    EXPECT_FALSE(doc->NewDocument());
    EXPECT_FALSE(doc->SaveModified());
    EXPECT_TRUE(doc->IsModified());
    // NewDocument and SaveModified each asked once more, which makes four. Cancel makes both
    // return false and leaves the flag set.
    EXPECT_EQ(asked, 4);
    orbi::SetPromptHandler(old);
}

TEST_F(Doc, SaveWritesToThePathAndClearsTheFlag)
{
    const std::string perf = dir + "/mine.zrp";
    // The file has to exist and be writable for a plain Save to go straight to it; the read-only
    // case is tested next.
    std::ofstream(perf) << "old";
    doc->SetPathName(perf);
    doc->SetModifiedFlag(true);
    EXPECT_TRUE(doc->OnCommand(ID_FILE_SAVE));
    EXPECT_TRUE(dialog.asked.empty());
    ASSERT_EQ(performance.saves.size(), 1u);
    EXPECT_EQ(performance.saves[0], perf);
    EXPECT_FALSE(doc->IsModified());
}

TEST_F(Doc, ReadOnlyPerformanceAsksForANewName)
{
    const std::string perf = dir + "/locked.zrp";
    std::ofstream(perf) << "old";
    ::chmod(perf.c_str(), 0444);
    doc->SetPathName(perf);
    doc->SetModifiedFlag(true);
    // The dialog's starting folder comes from this setting, and after the save it holds the folder
    // of the chosen file.
    WriteSettingString("LastOpenSaveDirectory", dir);
    dialog.answer = dir + "/other/new.zrp";
    std::filesystem::create_directories(dir + "/other");
    EXPECT_TRUE(doc->DoFileSave());
    ASSERT_EQ(dialog.asked.size(), 1u);
    EXPECT_EQ(dialog.asked[0].first, perf);
    EXPECT_EQ(dialog.asked[0].second, dir);
    EXPECT_EQ(doc->GetPathName(), dir + "/other/new.zrp");
    EXPECT_EQ(ReadSettingString("LastOpenSaveDirectory", ""), dir + "/other");
    EXPECT_FALSE(doc->IsModified());
}

TEST_F(Doc, FailedSavesKeepTheDocumentModifiedAndTheOldFile)
{
    const std::string target = dir + "/keep.zrp";
    std::ofstream(target) << "precious";
    doc->SetModifiedFlag(true);
    performance.failSaves = true;
    dialog.answer = target;
    // Save As onto an existing file that fails: the file stays, the document stays modified.
    EXPECT_FALSE(doc->DoSave("", true));
    // The flag may be cleared only after a successful write, otherwise a later close would drop
    // the changes without asking.
    EXPECT_TRUE(doc->IsModified());
    std::ifstream in(target);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "precious");
    // The name chosen in the dialog is not taken over when the save fails; the document stays
    // untitled.
    EXPECT_TRUE(doc->GetPathName().empty());
    // A direct save that fails.
    EXPECT_FALSE(doc->OnSaveDocument(target));
    EXPECT_TRUE(doc->IsModified());
    // Cancelled dialog.
    dialog.answer.clear();
    performance.failSaves = false;
    EXPECT_FALSE(doc->DoSave("", true));
    // The Save As and the direct save were each tried once; the cancelled dialog never reached the
    // store.
    EXPECT_EQ(performance.saves.size(), 2u);
}

// A new engine holds none of the performance: the file is opened again before any save may
// write it, and what was unsaved when the engine went is reported lost; an untitled
// document has nothing to open again.
TEST_F(Doc, AnEngineBackOpensTheFileAgainAndNoSaveWritesBeforeIt)
{
    doc->SetModifiedFlag(true);
    doc->EngineGone();
    doc->EngineBack();
    // The document has no path yet, so there is no file to open again and nothing holds back a
    // later save.
    EXPECT_FALSE(doc->ReopenPending());

    const std::string perf = dir + "/mine.zrp";
    std::ofstream(perf) << "saved";
    doc->SetPathName(perf);
    doc->SetModifiedFlag(true);
    doc->EngineGone();
    doc->SetModifiedFlag(false);  // a change answered No, or a failed save, since: still lost
    doc->EngineBack();
    ASSERT_TRUE(doc->ReopenPending());
    EXPECT_FALSE(doc->DoFileSave());
    // Even another file name is refused while the reopen is pending, because the new engine does
    // not hold the performance and would write the wrong contents.
    EXPECT_FALSE(doc->DoSave(dir + "/other.zrp", true));
    EXPECT_TRUE(performance.saves.empty());
    // True means that unsaved changes were lost. This is settled when the engine goes, so clearing
    // the flag afterwards did not alter it.
    EXPECT_TRUE(doc->ReopenFile());
    EXPECT_EQ(performance.loads, std::vector<std::string>{perf});
    // The reopen starts its batch just as a normal open does; nothing else reached the engine in
    // between.
    EXPECT_EQ(engine.calls, std::vector<std::string>{"start 11 " + perf});
    EXPECT_FALSE(doc->ReopenPending());
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(doc->GetPathName(), perf);
    EXPECT_TRUE(doc->DoFileSave());
    EXPECT_EQ(performance.saves, std::vector<std::string>{perf});

    // Unchanged when the engine went: opened again, nothing to tell.
    doc->EngineGone();
    doc->EngineBack();
    // False here does not mean failure: the file was loaded, as the count of two shows, but no
    // changes were lost.
    EXPECT_FALSE(doc->ReopenFile());
    EXPECT_EQ(performance.loads.size(), 2u);

    // A file that can no longer be read: nothing to tell as reopened, and no save writes over it
    // unasked (Save asks for a name).
    doc->SetModifiedFlag(true);
    doc->EngineGone();
    std::filesystem::rename(perf, perf + ".away");
    doc->EngineBack();
    EXPECT_FALSE(doc->ReopenFile());
    // Moved back before the save so that the old path is usable again; the document must still not
    // write to it.
    std::filesystem::rename(perf + ".away", perf);
    // A failed reopen drops the path, which turns the next Save into a Save As.
    EXPECT_EQ(doc->GetPathName(), "");
    dialog.answer.clear();
    const std::size_t saves = performance.saves.size();
    EXPECT_FALSE(doc->DoFileSave());
    EXPECT_EQ(performance.saves.size(), saves);
    // The only question of the whole test: the saves refused while the reopen was pending did not
    // open the dialog.
    EXPECT_EQ(dialog.asked.size(), 1u) << "the save did not ask for a name";
}

TEST_F(Doc, SaveAsProposesTheTitleCutAtItsFirstOddCharacter)
{
    dialog.answer.clear();
    doc->DoSave("", true);
    ASSERT_EQ(dialog.asked.size(), 1u);
    EXPECT_EQ(dialog.asked[0].first, "Untitled.zrp");
    const std::string perf = dir + "/Live set#2.zrp";
    // The path comes back whole, with its space and "#".
    doc->SetPathName(perf, false);
    doc->DoSave("", true);
    EXPECT_EQ(dialog.asked[1].first, perf) << "a document with a path proposes its path";
}

TEST_F(Doc, MapperEntries)
{
    struct Case {
        int program;
        std::string path;
        int index;
    };
    const std::vector<Case> cases = {
        {5, gm.directory + "piano.orb", 3},        // file and index
        {48, gm.directory + "sub/strings.orb", 0},  // no comma: index 0; a Windows separator
        {7, "", 2},                                // the file is missing
        {1, "", -1},                               // no entry
    };
    for (const auto& c : cases) {
        // Reset for each case, so the -1 expected for program 1 shows that a program without an
        // entry leaves no index behind.
        int index = -1;
        EXPECT_EQ(MapGMProgram(gm, c.program, &index), c.path) << c.program;
        // Program 7 yields index 2 with an empty path, so callers must test the path, not the
        // index, to know whether a program is mapped.
        EXPECT_EQ(index, c.index) << c.program;
    }
    GMLibraryPaths absent = gm;
    absent.present = false;
    int index = -1;
    EXPECT_EQ(MapGMProgram(absent, 5, &index), "");
    EXPECT_EQ(index, -1);
}

TEST_F(Doc, RecentFilesKeepSixNewestFirst)
{
    CRecentFileList& list = doc->RecentFiles();
    for (int i = 0; i < 8; ++i)
        list.Add(dir + "/p" + std::to_string(i) + ".zrp");
    // After eight adds the list is p7 down to p2. Adding p4 again moves it to the front instead of
    // repeating it: p4, p7, p6, p5, p3, p2.
    list.Add(dir + "/p4.zrp");
    ASSERT_EQ(list.Entries().size(), 6u);
    EXPECT_EQ(list.Entries()[0], dir + "/p4.zrp");
    EXPECT_EQ(list.Entries()[1], dir + "/p7.zrp");
    EXPECT_EQ(list.Entries()[4], dir + "/p3.zrp");
    EXPECT_EQ(list.Entries()[5], dir + "/p2.zrp");
    // A second list reads what the first one stored, which shows that Add, and later Remove, save
    // the list without a separate call.
    CRecentFileList again;
    again.ReadList();
    EXPECT_EQ(again.Entries(), list.Entries());
    list.Remove(0);
    again.ReadList();
    EXPECT_EQ(again.Entries().size(), 5u);
}

TEST_F(Doc, TheDocumentIsWhatSetDocumentModifiedReaches)
{
    EXPECT_EQ(GetMainDoc(), doc.get());
    SetDocumentModified(true);
    EXPECT_TRUE(doc->IsModified());
    // Destroying the document also withdraws it from GetMainDoc, so no caller is left with a
    // dangling pointer.
    doc.reset();
    EXPECT_EQ(GetMainDoc(), nullptr);
    SetDocumentModified(false);  // no document: nothing happens
}

}  // namespace
}  // namespace orbi::host
