// The document's live link end to end: the message server Msgpump32 (on the WAV-file card
// where sound is measured) and the editor's document in client processes, reaching the
// engine through the façade over the hardware layer. A document loaded into the engine
// plays; an edit through its bound cells changes what the card plays without a reload; a
// save around a playing instrument blocks, unblocks or reloads it; another client's free
// drops the link before an edit could reach the instrument loaded in its place.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "editor/document/engine_facade.h"
#include "editor/document/tests/live_editor.h"
#include "enginectl/kx_connection.h"
#include "enginectl/kx_tool.h"
#include "enginectl/loaded_instruments.h"
#include "enginectl/mport.h"
#include "enginelink/rivlink32.h"
#include "platform/khost/tests/fixture.h"  // WaitUntil
#include "shared/kx_requests.h"
#include "testing/child.h"
#include "testing/file_faults.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/wav_card.h"

namespace {

using namespace orbi;
using namespace orbiedit;
namespace rt = orbi::testing;
using doctest::Editor;

constexpr int kWaitMs = 60000;
constexpr long long kCardStep = 64 * 1024;  // the WAV card writes its file in these steps
constexpr unsigned kPeriod = 100;           // 441 Hz on key 60
constexpr BYTE kKey = 60;
constexpr int kArtAttenuation = 0;          // ARTPARAM id: attenuation in dB
constexpr double kEditDb = 12.0;
constexpr double kLevelToleranceDb = 0.5;   // between the two held notes' levels
constexpr std::uint32_t kBank = 2, kPatch = 3;

// How many of the document's cells are bound, and how many it has.
std::pair<int, int> BoundCells(const CZrDoc& doc)
{
    int bound = 0, cells = 0;
    for (int i = 0; i < doc.File().GetInstrumentCount(); ++i) {
        const CVoxInstrument* inst = doc.File().GetInstrument(i);
        for (int r = 0; r < inst->GetRegionCount(); ++r)
            for (int c = 0; c < inst->GetRegion(r)->GetSubregionCount(); ++c, ++cells)
                bound += inst->GetRegion(r)->GetSubregion(c)->IsLoaded() ? 1 : 0;
    }
    return {bound, cells};
}
bool AllCellsBound(const CZrDoc& doc)
{
    const auto [bound, cells] = BoundCells(doc);
    return cells > 0 && bound == cells;
}
bool AnyCellBound(const CZrDoc& doc) { return BoundCells(doc).first > 0; }

// Every cell's attenuation (dB) through SetParam, as an articulation page's Apply writes it.
void SetAttenuation(CZrDoc& doc, double dB)
{
    for (int i = 0; i < doc.File().GetInstrumentCount(); ++i) {
        CVoxInstrument* inst = doc.File().GetInstrument(i);
        for (int r = 0; r < inst->GetRegionCount(); ++r)
            for (int c = 0; c < inst->GetRegion(r)->GetSubregionCount(); ++c)
                inst->GetRegion(r)->GetSubregion(c)->SetParam(kArtAttenuation, dB);
    }
    doc.SetModified(1, 0, 0);
}

// The loaded instruments' handles and paths, in the engine's order.
std::vector<std::pair<DWORD, std::string>> Loaded(CKx& kx)
{
    std::vector<std::pair<DWORD, std::string>> out;
    CLoadedInstruments* list = kx.GetLoadedInstruments();
    for (DWORD h = list->GetKX(); h != 0; h = list->GetNext())
        out.emplace_back(h, list->GetFilePath());
    return out;
}

// Plays the key on a channel of port 0, held over two card steps, and waits for its end.
bool PlayNote(CKx& kx, CMPort& port, int channel, const std::string& wav)
{
    return rt::WaitWavCardWrote(wav, kCardStep, kWaitMs) &&
           port.SendShortMidiCommand(BYTE(0x90 | channel), kKey, 110) && rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs) &&
           port.SendShortMidiCommand(BYTE(0x80 | channel), kKey, 0) &&
           rt::WaitUntil([&] { return kx.GetCurVoices() == 0; }, kWaitMs) && rt::WaitWavCardWrote(wav, kCardStep, kWaitMs);
}

std::string SineFile(const std::string& name, std::uint32_t bank, std::uint32_t patch, unsigned period = kPeriod)
{
    rt::OrbPlan plan = rt::SineOrbPlan(period, name);
    plan.instruments[0].bank = bank;
    plan.instruments[0].patch = patch;
    const std::string path = PathJoin(HomeDirectory(), name + ".orb");
    EXPECT_TRUE(rt::WriteOrbFile(plan, path));
    return path;
}

std::string CardFile(const std::string& name)
{
    const std::string folder = PathJoin(HomeDirectory(), "card-" + name);
    EXPECT_EQ(mkdir(folder.c_str(), 0700), 0);
    return PathJoin(folder, name + ".wav");
}

// --- Load, edit, hear ----------------------------------------------------------------------------

// args: the document's file (bank 2, patch 3), another file (patch 5), the WAV card's file.
ORBI_TEST_CHILD(edit_live_load_and_edit)
{
    const std::string& orb = args.at(0);
    const std::string& other = args.at(1);
    const std::string& wav = args.at(2);
    Editor e;
    CHECK_OR(e.facade, 2, "no engine façade");
    CKx& kx = *e.facade->Kx();
    CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 3, "port 0 did not open");
    CZrDoc& doc = e.Open(orb);
    CHECK_OR(doc.File().GetInstrumentCount() == 1, 4, "the document did not open");

    // An empty channel: downloaded, selected with a bank select and a program change, bound.
    CHECK_OR(doc.LoadIntoEngine(0, 0), 5, "the load failed: %s", e.Prompts().c_str());
    CHECK_OR(e.prompts.texts.empty(), 6, "messages: %s", e.Prompts().c_str());
    // The bank select and program change reach the channel through the engine's queue.
    WORD bankPatch = 0;
    CHECK_OR(rt::WaitUntil(
                 [&] {
                     return e.Port(0)->GetInstrumentBankPatch(&bankPatch, 0) && bankPatch == (kBank << 8 | kPatch);
                 },
                 kWaitMs),
             7, "channel 0 holds 0x%x", unsigned(bankPatch));
    CHECK_OR(Loaded(kx).size() == 1 && doc.File().GetInstrument(0)->OwnedByEditor(), 8, "not one owned download");
    CHECK_OR(AllCellsBound(doc) && e.host.liveIcon && !doc.File().IsUnsynced(), 9, "not linked");
    const DWORD handle = e.Port(0)->GetInstrumentHandle(0);
    CHECK_OR(PlayNote(kx, *e.Port(0), 0, wav), 10, "the first note did not play");

    // Loaded again: nothing downloaded, the link rebuilt.
    CHECK_OR(doc.LoadIntoEngine(0, 0), 11, "the second load failed: %s", e.Prompts().c_str());
    CHECK_OR(Loaded(kx).size() == 1 && e.Port(0)->GetInstrumentHandle(0) == handle, 12, "downloaded again");
    CHECK_OR(AllCellsBound(doc), 13, "not linked again");

    // A channel that holds another instrument keeps it.
    CHECK_OR(e.Port(0)->DownloadInstrument(other, 2, 0, -1), 14, "the other download failed");
    CHECK_OR(doc.LoadIntoEngine(2, 0), 15, "the load onto channel 2 failed: %s", e.Prompts().c_str());
    CHECK_OR(e.Port(0)->GetInstrumentBankPatch(&bankPatch, 2) && bankPatch == 5, 16,
             "channel 2 holds 0x%x: a program change was sent", unsigned(bankPatch));

    // The command: the link checked, then the edit written into the engine's copy.
    doc.VerifyLiveLink();
    CHECK_OR(AllCellsBound(doc), 17, "the check dropped a sound link");
    SetAttenuation(doc, kEditDb);
    CHECK_OR(e.Port(0)->GetInstrumentHandle(0) == handle && Loaded(kx).size() == 2, 18, "something was reloaded");
    CHECK_OR(PlayNote(kx, *e.Port(0), 0, wav), 19, "the second note did not play");
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 20, "port 0 did not close");
    return 0;
}

TEST(LiveLinkEndToEnd, ALoadedDocumentPlaysAndAnEditIsHeardWithoutAReload)
{
    const std::string orb = SineFile("live", kBank, kPatch);
    const std::string other = SineFile("other", 0, 5, 50);
    const std::string card = CardFile("edit");
    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = card})) << server.Output();
    EXPECT_EQ(rt::RunChild("edit_live_load_and_edit", {orb, other, card}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();

    const rt::CardWav wav = rt::ReadCardWav(card);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    const auto notes = rt::HeldNotes(wav);
    ASSERT_EQ(notes.size(), 2u) << "two held notes";
    const double before = rt::RmsOf(notes[0]), after = rt::RmsOf(notes[1]);
    ASSERT_GT(before, 300.0);
    ASSERT_GT(after, 0.0);
    const double dB = 20 * std::log10(before / after);
    EXPECT_NEAR(dB, kEditDb, kLevelToleranceDb);
    std::fprintf(stderr, "levels %.0f and %.0f: %.2f dB quieter (edit %.1f dB)\n", before, after, dB, kEditDb);
}

// --- Another client replaces the instrument ----------------------------------------------------

// args: a file to free, a file to load in its place on channel 5 of port 0.
ORBI_TEST_CHILD(edit_other_client_replaces)
{
    CKx kx;
    CHECK_OR(kx.IsBound(), 2, "no engine");
    std::vector<DWORD> handles;
    for (const auto& [h, path] : Loaded(kx))
        if (path == args.at(0))
            handles.push_back(h);
    CHECK_OR(handles.size() == 1, 3, "%zu copies of the file", handles.size());
    CHECK_OR(kx.GetLoadedInstruments()->DeleteInstrument(handles[0]) == 0, 4, "the free failed");
    CHECK_OR(kx.GetPort(0)->DownloadInstrument(args.at(1), 5, 0, -1), 5, "the download failed");
    return 0;
}

// Every byte of a loaded instrument's record, regions and their parameters.
std::vector<std::uint8_t> EngineBytes(CKXTool& tool, int patch, int bank)
{
    std::vector<std::uint8_t> bytes;
    CInstr instr;
    if (!tool.GetInstrument(&instr, patch, bank))
        return bytes;
    const auto* record = reinterpret_cast<const std::uint8_t*>(instr.GetView());
    bytes.assign(record, record + sizeof(orbi::kx::tagKXWave));
    for (int key = 0; key < 128; ++key) {
        orbi::kx::tagRegion* regions[32] = {};
        int count = 32;
        if (!instr.GetAllRegion(key, &count, regions))
            continue;
        for (int i = 0; i < count; ++i) {
            const auto* r = reinterpret_cast<const std::uint8_t*>(regions[i]);
            bytes.insert(bytes.end(), r, r + sizeof(orbi::kx::tagRegion));
            if (const auto* p = reinterpret_cast<const std::uint8_t*>(instr.GetParameters(regions[i])))
                bytes.insert(bytes.end(), p, p + sizeof(orbi::kx::tagParameters));
        }
    }
    return bytes;
}

// args: the document's file, the file another client loads at the same bank and patch.
ORBI_TEST_CHILD(edit_link_dropped)
{
    Editor e;
    CHECK_OR(e.facade, 2, "no engine façade");
    CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 3, "port 0 did not open");
    CZrDoc& doc = e.Open(args.at(0));
    CHECK_OR(doc.LoadIntoEngine(0, 0) && AllCellsBound(doc), 4, "not loaded: %s", e.Prompts().c_str());
    CHECK_OR(rt::RunChild("edit_other_client_replaces", {args.at(0), args.at(1)}) == 0, 5, "the other client failed");
    const std::vector<std::uint8_t> before = EngineBytes(*e.facade->Tool(), kPatch, kBank);
    CHECK_OR(before.size() > sizeof(orbi::kx::tagKXWave), 6, "the new instrument is not there");

    // The next command: the check first, then its edit.
    doc.SelectInstrument(doc.File().GetInstrument(0));
    doc.VerifyLiveLink();
    CHECK_OR(!AnyCellBound(doc) && !e.host.liveIcon, 7, "the link was kept");
    SetAttenuation(doc, kEditDb);
    CHECK_OR(!doc.File().GetInstrument(0)->UpdateZrMemory(), 8, "an unbound instrument wrote");
    CHECK_OR(EngineBytes(*e.facade->Tool(), kPatch, kBank) == before, 9, "the new instrument's records changed");
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 10, "port 0 did not close");
    return 0;
}

TEST(LiveLinkEndToEnd, AnotherClientsReplacementDropsTheLinkBeforeTheNextEdit)
{
    const std::string orb = SineFile("live", kBank, kPatch);
    const std::string replacement = SineFile("replacement", kBank, kPatch, 50);
    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start()) << server.Output();
    EXPECT_EQ(rt::RunChild("edit_link_dropped", {orb, replacement}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
}

// --- Saves around what the engine plays -----------------------------------------------------------

bool Blocked(CKXTool& tool, int channel)
{
    CInstr instr;
    return tool.GetInstrumentOnPort(&instr, channel, 0) && (instr.GetView()->flags & orbi::kx::kWaveBlocked) != 0;
}

// args: the document's file, the WAV card's file.
ORBI_TEST_CHILD(edit_save_around_playing)
{
    const std::string& wav = args.at(1);
    Editor e;
    CHECK_OR(e.facade, 2, "no engine façade");
    CKx& kx = *e.facade->Kx();
    CKXTool& tool = *e.facade->Tool();
    CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 3, "port 0 did not open");
    CZrDoc& doc = e.Open(args.at(0));
    CHECK_OR(doc.LoadIntoEngine(0, 0) && AllCellsBound(doc), 4, "not loaded: %s", e.Prompts().c_str());
    CHECK_OR(rt::WaitUntil([&] { return e.Port(0)->GetInstrumentHandle(0) != 0; }, kWaitMs), 5, "channel 0 is empty");
    const DWORD handle = e.Port(0)->GetInstrumentHandle(0);

    // In place: blocked while the file is written, unblocked after, not reloaded.
    bool blockedWhileWriting = false;
    e.progress.onStep = [&] { blockedWhileWriting = blockedWhileWriting || Blocked(tool, 0); };
    SetAttenuation(doc, 0.0);
    CHECK_OR(doc.OnFileSave(), 6, "the save failed: %s", e.Prompts().c_str());
    CHECK_OR(blockedWhileWriting && !Blocked(tool, 0), 7, "blocked while writing %d, after %d", blockedWhileWriting,
             Blocked(tool, 0));
    CHECK_OR(e.Port(0)->GetInstrumentHandle(0) == handle && AllCellsBound(doc), 8, "reloaded");

    // A write that fails half way unblocks too; the document stays modified.
    blockedWhileWriting = false;
    SetAttenuation(doc, 0.0);
    {
        rt::FaultAt fault(3, ENOSPC, true);
        CHECK_OR(!doc.OnFileSave(), 9, "the save did not fail");
        CHECK_OR(fault.failed() > 0, 10, "no fault");
    }
    CHECK_OR(!Blocked(tool, 0) && doc.IsModified(), 11, "blocked after a failed save");
    CHECK_OR(PlayNote(kx, *e.Port(0), 0, wav), 12, "the note after the saves did not play");

    // Resized: unloaded, downloaded again to its channel, linked, live icon on.
    e.host.liveIcon = false;
    doc.SetModified(1, 1, 0);
    CHECK_OR(doc.OnFileSave(), 13, "the resized save failed: %s", e.Prompts().c_str());
    const auto loaded = Loaded(kx);
    CHECK_OR(loaded.size() == 1 && loaded[0].first != handle && loaded[0].second == args.at(0), 14,
             "not one new copy (%zu)", loaded.size());
    CHECK_OR(e.Port(0)->GetInstrumentHandle(0) == loaded[0].first, 15, "not on its channel again");
    CHECK_OR(AllCellsBound(doc) && e.host.liveIcon, 16, "not linked again");
    CHECK_OR(PlayNote(kx, *e.Port(0), 0, wav), 17, "the note after the reload did not play");
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 18, "port 0 did not close");
    return 0;
}

// Runs `child` beside a server on the WAV card `card`: the card holds two notes, each sounding.
void ExpectTwoSoundingNotes(const char* child, const std::vector<std::string>& args, const std::string& card,
                            const char* what)
{
    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = card})) << server.Output();
    EXPECT_EQ(rt::RunChild(child, args), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
    const rt::CardWav wav = rt::ReadCardWav(card);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    const auto notes = rt::HeldNotes(wav);
    ASSERT_EQ(notes.size(), 2u) << what;
    for (const auto& note : notes)
        EXPECT_GT(rt::RmsOf(note), 300.0);
}

TEST(LiveLinkEndToEnd, SavesBlockOrReloadWhatTheEnginePlaysAndItStillSounds)
{
    const std::string orb = SineFile("live", kBank, kPatch);
    const std::string card = CardFile("save");
    ExpectTwoSoundingNotes("edit_save_around_playing", {orb, card}, card, "a note after each save");
}

// --- Failed saves -------------------------------------------------------------------------------------

// One message, naming the file and the full disk.
bool ToldFullDiskOnce(const Editor& e, const std::string& path)
{
    return e.prompts.texts.size() == 1 && e.prompts.texts[0].find(path) != std::string::npos &&
           e.prompts.texts[0].find(std::strerror(ENOSPC)) != std::string::npos;
}

// Opens `path` and loads it onto channel 0 of port 0, linked: 0, or the code of the step
// that failed (2 to 5).
int OpenLiveOnChannelZero(Editor& e, const std::string& path, CZrDoc*& doc)
{
    CHECK_OR(e.facade, 2, "no engine façade");
    CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 3, "port 0 did not open");
    doc = &e.Open(path);
    CHECK_OR(doc->LoadIntoEngine(0, 0) && AllCellsBound(*doc) && e.host.liveIcon, 4, "not loaded: %s",
             e.Prompts().c_str());
    CHECK_OR(rt::WaitUntil([&] { return e.Port(0)->GetInstrumentHandle(0) != 0; }, kWaitMs), 5, "channel 0 is empty");
    return 0;
}

// args: the document's file, a Save As path, the WAV card's file.
ORBI_TEST_CHILD(edit_failed_saves_keep_sound)
{
    const std::string& original = args.at(0);
    const std::string& copy = args.at(1);
    const std::string& wav = args.at(2);
    Editor e;
    CZrDoc* opened = nullptr;
    if (const int failed = OpenLiveOnChannelZero(e, original, opened))
        return failed;
    CZrDoc& doc = *opened;
    CKx& kx = *e.facade->Kx();
    const DWORD handle = e.Port(0)->GetInstrumentHandle(0);
    const rt::Bytes before = rt::ReadBytes(original);

    // Save: the disk fills half way through the write.
    SetAttenuation(doc, 0.0);
    e.prompts.texts.clear();
    {
        rt::FaultAt full(3, ENOSPC, true, static_cast<int>(orbi::riff::FileOp::kWrite));
        CHECK_OR(!doc.OnFileSave(), 6, "the save did not fail");
        CHECK_OR(full.failed() > 0, 7, "no write failed");
    }
    CHECK_OR(ToldFullDiskOnce(e, original), 8, "told %s", e.Prompts().c_str());
    CHECK_OR(rt::ReadBytes(original) == before && doc.IsModified(), 9, "the file changed or the edit was lost");
    CHECK_OR(PlayNote(kx, *e.Port(0), 0, wav), 10, "the note after the failed save did not play");

    // Save As onto the full disk: the editor's copy of the old file stays on its channel,
    // linked, its icon on.
    e.prompts.texts.clear();
    e.picker.answers.push_back(copy);
    {
        rt::FaultAt full(5, ENOSPC, true, static_cast<int>(orbi::riff::FileOp::kWrite));
        CHECK_OR(!doc.OnFileSaveAs(), 11, "Save As did not fail");
        CHECK_OR(full.failed() > 0, 12, "no write failed");
    }
    CHECK_OR(ToldFullDiskOnce(e, copy), 13, "told %s", e.Prompts().c_str());
    struct stat st {};
    CHECK_OR(::stat(copy.c_str(), &st) != 0 && rt::ReadBytes(original) == before, 14, "a file was written");
    CHECK_OR(doc.GetPathName() == original, 15, "the document moved to %s", doc.GetPathName().c_str());
    CHECK_OR(e.Port(0)->GetInstrumentHandle(0) == handle && Loaded(kx).size() == 1, 16, "the engine lost the instrument");
    CHECK_OR(AllCellsBound(doc) && e.host.liveIcon, 17, "the link was dropped");
    doc.VerifyLiveLink();
    CHECK_OR(AllCellsBound(doc), 18, "the link does not hold after the failed Save As");
    CHECK_OR(PlayNote(kx, *e.Port(0), 0, wav), 19, "the note after the failed Save As did not play");
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 20, "port 0 did not close");
    return 0;
}

TEST(LiveLinkEndToEnd, AFailedSaveOrSaveAsOnAFullDiskSaysSoOnceAndTheChannelStillSounds)
{
    const std::string orb = SineFile("full", kBank, kPatch);
    const std::string card = CardFile("full");
    ExpectTwoSoundingNotes("edit_failed_saves_keep_sound", {orb, PathJoin(HomeDirectory(), "copy.orb"), card}, card,
                           "a note after each failed save");
}

// args: the document's file, the WAV card's file.
ORBI_TEST_CHILD(edit_failed_resized_save_says_why)
{
    const std::string& original = args.at(0);
    const std::string& wav = args.at(1);
    Editor e;
    CZrDoc* opened = nullptr;
    if (const int failed = OpenLiveOnChannelZero(e, original, opened))
        return failed;
    CZrDoc& doc = *opened;
    CKx& kx = *e.facade->Kx();
    const rt::Bytes before = rt::ReadBytes(original);

    // Resized, so the write unloads the file's copies; the disk fills half way through.
    doc.SetModified(1, 1, 0);
    e.prompts.texts.clear();
    {
        rt::FaultAt full(3, ENOSPC, true, static_cast<int>(orbi::riff::FileOp::kWrite));
        CHECK_OR(!doc.OnFileSave(), 6, "the save did not fail");
        CHECK_OR(full.failed() > 0, 7, "no write failed");
    }
    CHECK_OR(rt::ReadBytes(original) == before && doc.IsModified(), 8, "the file changed or the edit was lost");
    // The old file is back on its channel; the document, which no longer matches it, is not
    // linked to it, its icon is off, and the second message says why.
    const auto loaded = Loaded(kx);
    CHECK_OR(loaded.size() == 1 && loaded[0].second == original && e.Port(0)->GetInstrumentHandle(0) == loaded[0].first,
             9, "the channel did not get the old file back");
    CHECK_OR(!AnyCellBound(doc) && !e.host.liveIcon, 10, "linked %d, icon %d", AnyCellBound(doc), e.host.liveIcon);
    CHECK_OR(e.prompts.texts.size() == 2 && e.prompts.texts[0].find(std::strerror(ENOSPC)) != std::string::npos &&
                 e.prompts.texts[1].find(original) != std::string::npos &&
                 e.prompts.texts[1].find("as it was last saved") != std::string::npos,
             11, "told %s", e.Prompts().c_str());
    CHECK_OR(PlayNote(kx, *e.Port(0), 0, wav), 12, "the note after the failed save did not play");

    // Once the disk has room the save reloads the channel and links the document again.
    e.prompts.texts.clear();
    CHECK_OR(doc.OnFileSave(), 13, "the save failed: %s", e.Prompts().c_str());
    CHECK_OR(AllCellsBound(doc) && e.host.liveIcon, 14, "not linked after the save");
    CHECK_OR(PlayNote(kx, *e.Port(0), 0, wav), 15, "the note after the save did not play");
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 16, "port 0 did not close");
    return 0;
}

TEST(LiveLinkEndToEnd, AFailedResizedSaveGivesTheChannelTheOldFileBackAndSaysWhyItIsNotLive)
{
    const std::string orb = SineFile("resized", kBank, kPatch);
    const std::string card = CardFile("resized");
    ExpectTwoSoundingNotes("edit_failed_resized_save_says_why", {orb, card}, card,
                           "a note after the failed save and one after the save");
}

// args: the document's file, the WAV card's file, the server's process id, a Save As path.
ORBI_TEST_CHILD(edit_saves_while_server_stopped)
{
    const std::string& original = args.at(0);
    const std::string& wav = args.at(1);
    const pid_t server = static_cast<pid_t>(std::stol(args.at(2)));
    const std::string& copy = args.at(3);
    Editor e;
    CZrDoc* opened = nullptr;
    if (const int failed = OpenLiveOnChannelZero(e, original, opened))
        return failed;
    CZrDoc& doc = *opened;
    CKx& kx = *e.facade->Kx();
    const DWORD handle = e.Port(0)->GetInstrumentHandle(0);
    CHECK_OR(PlayNote(kx, *e.Port(0), 0, wav), 6, "the first note did not play");

    // Resized, saved while the server is stopped: the file is written, but the channel's copy
    // cannot be swapped for the new one, so the document must not stay linked to the old one.
    doc.SetModified(1, 1, 0);
    e.prompts.texts.clear();
    CHECK_OR(orbi::testing::StopOutsideRecordWrite(server), 7, "the server could not be stopped");
    const auto start = std::chrono::steady_clock::now();
    const bool saved = doc.OnFileSave();
    const auto took = std::chrono::steady_clock::now() - start;
    ::kill(server, SIGCONT);
    CHECK_OR(saved, 8, "the save failed: %s", e.Prompts().c_str());
    // A request to the stopped server would have held the save until the request's own bound
    // (minutes) ran out.
    CHECK_OR(took < std::chrono::milliseconds(kWaitMs), 15, "the save waited %lld ms on the stopped server",
             static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    CHECK_OR(e.Port(0)->GetInstrumentHandle(0) == handle, 9, "the channel lost its instrument");
    CHECK_OR(!AnyCellBound(doc) && !e.host.liveIcon, 10, "still linked (%d) with the icon %d to a copy of the file as it was",
             AnyCellBound(doc), e.host.liveIcon);
    CHECK_OR(e.prompts.texts.size() == 1 && e.prompts.texts[0].find(original) != std::string::npos &&
                 e.prompts.texts[0].find("does not answer") != std::string::npos,
             11, "told %s", e.Prompts().c_str());
    CHECK_OR(PlayNote(kx, *e.Port(0), 0, wav), 12, "the note after the save did not play");

    // It stays modified: saved again, the server answering, the channel gets the new file and
    // the document is linked to it.
    CHECK_OR(doc.IsModified(), 13, "nothing left to save");
    e.prompts.texts.clear();
    CHECK_OR(doc.OnFileSave() && AllCellsBound(doc) && e.host.liveIcon, 14, "not linked after a save: %s",
             e.Prompts().c_str());
    CHECK_OR(e.Port(0)->GetInstrumentHandle(0) != 0 && e.Port(0)->GetInstrumentHandle(0) != handle, 16,
             "the channel was not given the saved file");

    // Save As while the server is stopped: the copy's instruments are new ones, so the link to
    // the old file's copies goes, though the server could not be asked.
    e.picker.answers.push_back(copy);
    CHECK_OR(orbi::testing::StopOutsideRecordWrite(server), 17, "the server could not be stopped again");
    const bool savedAs = doc.OnFileSaveAs();
    ::kill(server, SIGCONT);
    CHECK_OR(savedAs && doc.GetPathName() == copy, 18, "Save As failed: %s", e.Prompts().c_str());
    CHECK_OR(!AnyCellBound(doc) && !e.host.liveIcon, 19, "the copy is linked (%d), icon %d, to the old file's copies",
             AnyCellBound(doc), e.host.liveIcon);
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 20, "port 0 did not close");
    return 0;
}

TEST(LiveLinkEndToEnd, SavesWhileTheServerIsStoppedLeaveNoLinkToCopiesTheDocumentNoLongerMatches)
{
    const std::string orb = SineFile("stopped", kBank, kPatch);
    const std::string card = CardFile("stopped");
    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = card})) << server.Output();
    EXPECT_EQ(rt::RunChild("edit_saves_while_server_stopped",
                           {orb, card, std::to_string(server.pid()), PathJoin(HomeDirectory(), "stopped-copy.orb")}),
              0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
    const rt::CardWav wav = rt::ReadCardWav(card);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    const auto notes = rt::HeldNotes(wav);
    ASSERT_EQ(notes.size(), 2u) << "a note before the save and one after it";
    for (const auto& note : notes)
        EXPECT_GT(rt::RmsOf(note), 300.0);
}

// --- Copies of one instrument -----------------------------------------------------------------------

// args: the document's file.
ORBI_TEST_CHILD(edit_two_copies)
{
    Editor e;
    CHECK_OR(e.facade, 2, "no engine façade");
    CKx& kx = *e.facade->Kx();
    CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 3, "port 0 did not open");
    CHECK_OR(e.Port(0)->DownloadInstrument(args.at(0), -1, -1, -1), 4, "the download failed");
    const auto copies = Loaded(kx);
    CHECK_OR(copies.size() == 2, 5, "%zu copies", copies.size());
    CZrDoc& doc = e.Open(args.at(0));
    CVoxInstrument* inst = doc.File().GetInstrument(0);
    CHECK_OR(doc.LinkToEngine() && AllCellsBound(doc), 6, "not linked");
    // The first in the engine's list is the one linked and the one freed.
    doc.FreeLoadedInstrument(inst);
    const auto left = Loaded(kx);
    CHECK_OR(left.size() == 1 && left[0].first == copies[1].first, 7, "not the first freed");
    doc.VerifyLiveLink();
    CHECK_OR(!AnyCellBound(doc), 8, "the link to the freed copy was kept");
    CHECK_OR(doc.LinkToEngine() && AllCellsBound(doc), 9, "the other copy was not linked");
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 10, "port 0 did not close");
    return 0;
}

// Two instruments whose "dlid" chunks hold zeros: one GUID (none) and one file, which the
// engine loads as two instruments.
std::string TwinFile()
{
    rt::OrbPlan plan = rt::SineOrbPlan(kPeriod, "First");
    plan.instruments.push_back(plan.instruments[0]);
    plan.instruments[1].name = "Second";
    plan.instruments[1].patch = 1;
    const std::string path = PathJoin(HomeDirectory(), "twins.orb");
    EXPECT_TRUE(rt::WriteOrbFile(plan, path));
    CVoxFile file;
    EXPECT_TRUE(file.Load(path.c_str(), nullptr, nullptr));
    rt::Bytes bytes = rt::ReadBytes(path);
    for (int i = 0; i < file.GetInstrumentCount(); ++i) {
        std::uint8_t guid[16];
        orbi::GuidToBytes(file.GetInstrument(i)->GetGuid(), guid);
        auto at = std::search(bytes.begin(), bytes.end(), guid, guid + 16);
        EXPECT_NE(at, bytes.end());
        if (at != bytes.end())
            std::fill(at, at + 16, 0);
    }
    rt::WriteBytes(path, bytes);
    return path;
}

TEST(LiveLinkEndToEnd, OfTwoCopiesTheFirstIsFoundFreedAndLinked)
{
    const std::string orb = TwinFile();
    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start()) << server.Output();
    EXPECT_EQ(rt::RunChild("edit_two_copies", {orb}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
}

// args: a file the main program loads onto channel 3 of port 0.
ORBI_TEST_CHILD(edit_host_loads)
{
    CKx kx;
    CHECK_OR(kx.IsBound() && kx.GetPort(0)->DownloadInstrument(args.at(0), 3, 0, -1), 2, "the download failed");
    return 0;
}

// args: the original file, two Save As paths.
ORBI_TEST_CHILD(edit_save_as_frees_own)
{
    Editor e;
    CHECK_OR(e.facade, 2, "no engine façade");
    CKx& kx = *e.facade->Kx();
    CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 3, "port 0 did not open");
    CHECK_OR(rt::RunChild("edit_host_loads", {args.at(0)}) == 0, 4, "the main program's load failed");
    CZrDoc& doc = e.Open(args.at(0));
    CHECK_OR(doc.LoadIntoEngine(0, 0) && Loaded(kx).size() == 1, 5, "downloaded again: %s", e.Prompts().c_str());
    CHECK_OR(!doc.File().GetInstrument(0)->OwnedByEditor() && AllCellsBound(doc), 6, "not linked to the loaded copy");

    // Save As keeps the GUID: the main program's copy of the original is not the editor's.
    e.picker.answers.push_back(args.at(1));
    CHECK_OR(doc.OnFileSaveAs(), 7, "Save As failed");
    CHECK_OR(Loaded(kx).size() == 1, 8, "the main program's copy was freed");
    // Loaded from the new file: a copy of its own, the editor's; freed by the next Save As.
    doc.LoadIntoEngine(0, 0);
    auto loaded = Loaded(kx);
    CHECK_OR(loaded.size() == 2 && doc.File().GetInstrument(0)->OwnedByEditor(), 9, "the new file was not loaded");
    e.picker.answers.push_back(args.at(2));
    CHECK_OR(doc.OnFileSaveAs(), 10, "the second Save As failed");
    loaded = Loaded(kx);
    CHECK_OR(loaded.size() == 1 && loaded[0].second == args.at(0), 11, "not only the main program's copy left");
    CHECK_OR(CloseRiverlinkMidi(0) == 0, 12, "port 0 did not close");
    return 0;
}

TEST(LiveLinkEndToEnd, SaveAsFreesOnlyTheCopiesTheEditorLoaded)
{
    const std::string orb = SineFile("live", kBank, kPatch);
    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start()) << server.Output();
    EXPECT_EQ(rt::RunChild("edit_save_as_frees_own",
                           {orb, PathJoin(HomeDirectory(), "second.orb"), PathJoin(HomeDirectory(), "third.orb")}),
              0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
}

// --- No server ---------------------------------------------------------------------------------

// args: a file. Without the message server the hardware layer has no engine connection.
ORBI_TEST_CHILD(edit_without_server)
{
    Editor e;
    CHECK_OR(e.engine && !e.facade, 2, "a façade without an engine");
    CZrDoc& doc = e.Open(args.at(0));
    CHECK_OR(!doc.LoadIntoEngine(0, 0), 3, "loaded without an engine");
    CHECK_OR(e.prompts.texts.size() == 1 && e.prompts.texts[0] == "Failed to access MIDI port.  The instrument was not loaded.",
             4, "messages: %s", e.Prompts().c_str());
    CHECK_OR(!doc.IsModified() && !doc.LinkToEngine() && !doc.IsFirstInstrumentLoaded(), 5, "the document changed");
    return 0;
}

TEST(LiveLinkEndToEnd, WithoutTheServerTheEditorGetsTheNullEngine)
{
    EXPECT_EQ(rt::RunChild("edit_without_server", {SineFile("live", kBank, kPatch)}), 0);
}

// --- A server that does not answer under a load --------------------------------------------------

// args: a file of four instruments, the server's process id, "dies" or "stays stopped". The
// server is killed as the load's first request waits, or stopped before the load and left
// stopped: either way the load goes no further than its first download (the load's checks
// and that download are the only requests waited for), and the box names the four
// instruments as not loaded because the server does not answer, in words.
ORBI_TEST_CHILD(edit_load_server_silent)
{
    const pid_t server = static_cast<pid_t>(std::stol(args.at(1)));
    const bool dies = args.at(2) == "dies";
    Editor e;
    CHECK_OR(e.facade, 2, "no engine façade");
    CHECK_OR(OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode) == 0, 3, "port 0 did not open");
    CZrDoc& doc = e.Open(args.at(0));
    int waits = 0;
    const RequestWaiter previous = SetRequestWaiter([&](const std::function<bool()>& done) {
        if (waits++ == 0 && dies)
            ::kill(server, SIGKILL);
        while (!done())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    CHECK_OR(dies || rt::StopOutsideRecordWrite(server), 4, "the server could not be stopped");
    const bool loaded = doc.LoadIntoEngine(0, 0);
    ::kill(server, SIGCONT);
    SetRequestWaiter(previous);
    CHECK_OR(!loaded && waits == 2, 5, "loaded %d after %d waits", loaded, waits);
    const std::string told = e.prompts.texts.empty() ? std::string() : e.prompts.texts[0];
    CHECK_OR(told.find("4 instruments of " + args.at(0)) != std::string::npos &&
                 told.find("were not loaded into the engine: the OrbiSampler does not answer") != std::string::npos,
             6, "told %s", e.Prompts().c_str());
    return 0;
}

TEST(LiveLinkEndToEnd, AServerKilledOrLeftStoppedUnderALoadEndsItWithinOneBoundToldInWords)
{
    for (const char* how : {"dies", "stays stopped"}) {
        SCOPED_TRACE(how);
        const std::string path = PathJoin(HomeDirectory(), std::string(how) + ".orb");
        ASSERT_TRUE(rt::WriteOrbFile(rt::BasicOrbPlan(4, 1, 2), path));
        rt::MsgpumpServer server;
        ASSERT_TRUE(server.Start()) << server.Output();
        EXPECT_EQ(rt::RunChild("edit_load_server_silent", {path, std::to_string(server.pid()), how}), 0);
        server.Stop();  // killed, it has ended already
    }
}

}  // namespace
