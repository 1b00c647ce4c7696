// The data source through Qt's clipboard on the offscreen platform: immediate and
// delayed copies pasted into another document, the cancel of "Copying waves", and the
// exit rule.
#include <QApplication>
#include <QClipboard>
#include <fstream>

#include "editor/document/clipboard_files.h"
#include "editor/document/tests/doc_test_util.h"
#include "editor/views/inst_data_source.h"
#include "testing/child.h"
#include "testing/private_folders.h"

namespace {

using namespace doctest;
using namespace orbiedit::clip;
using orbiedit::CInstDataSource;
using orbiedit::ClipboardPayload;
using orbiedit::PasteTargetScope;
using orbi::testing::OrbPlan;


// "Copying waves": counts its showings; answers Cancel from step `cancelAt` on.
class CopyProgress : public orbiedit::IProgressSink {
public:
    // The expectations here run at each showing, so a copy that opens the box with another range,
    // caption or no Cancel button fails the test that made it.
    void Start(int range, const std::string& caption, bool cancellable) override
    {
        EXPECT_EQ(range, 100);
        EXPECT_EQ(caption, "Copying waves");
        EXPECT_TRUE(cancellable);
        ++shown;
    }
    // Counts first and compares after, and true means cancel: with cancelAt 2 the first step
    // returns false and the second true. The default of 1 << 30 lies far above the steps these
    // small copies take.
    bool Step(const std::string&, int) override { return ++steps >= cancelAt; }
    void End() override {}
    int shown = 0;
    int steps = 0;
    int cancelAt = 1 << 30;
};

// One instrument with three waves. Seeds 200, 201, 202 and loop lengths 6, 7, 8 differ from wave
// to wave, so a region that ends up on the wrong wave after a paste shows in ExpectWavesOfA.
OrbPlan PlanA()
{
    OrbPlan plan = orbi::testing::BasicOrbPlan(1, 3, 3);
    for (std::size_t w = 0; w < plan.waves.size(); ++w) {
        plan.waves[w].name = "A wave " + std::to_string(w);
        plan.waves[w].seed = 200 + static_cast<int>(w);
        plan.waves[w].loopStart = 2;
        plan.waves[w].loopLength = 6 + static_cast<std::uint32_t>(w);
    }
    return plan;
}

// One wave with a seed that A does not use, so a first paste of A has to add all three of its
// waves: 1 + 3 = 4.
OrbPlan PlanB()
{
    OrbPlan plan = orbi::testing::BasicOrbPlan(1, 1, 1);
    plan.waves[0].seed = 9;
    plan.instruments[0].patch = 3;
    return plan;
}

// Counts whatever is not a directory, subfolders included. The iterator throws if the folder does
// not exist, so call this only after a copy has made it.
std::size_t FilesIn(const std::string& folder)
{
    std::size_t n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        n += e.is_directory() ? 0 : 1;
    return n;
}

// Document a is the source of the copies and b the target of the pastes. PasteInstrument plays the
// part of the paste command, and ExpectWavesOfA then compares what b holds with a.
class DataSource : public DocTest {
protected:
    void SetUp() override
    {
        DocTest::SetUp();
        ASSERT_TRUE(folders.made());
        a = Open(PlanA(), "a.orb");
        b = Open(PlanB(), "b.orb");
    }
    // The clipboard owns the source it was given, and clearing it destroys that source while the
    // documents and the progress sink it was handed still exist. The documents are unregistered
    // before they are freed, so the registry is not left with dead pointers.
    void TearDown() override
    {
        QApplication::clipboard()->clear();
        UnregisterDocument(a.get());
        UnregisterDocument(b.get());
        a.reset();
        b.reset();
        DocTest::TearDown();
    }
    // Goes through a real file so that the document loads as it would in the editor. The file
    // stays on disk, and TwoEditorsShareTheClipboardFiles hands a.orb and b.orb to its child
    // processes. EXPECT is used because ASSERT needs a function that returns void.
    std::unique_ptr<CZrDoc> Open(const OrbPlan& plan, const std::string& name)
    {
        EXPECT_TRUE(orbi::testing::WriteOrbFile(plan, Path(name)));
        auto d = std::make_unique<CZrDoc>(Services());
        EXPECT_TRUE(d->OnOpenDocument(Path(name)));
        return d;
    }
    // The instrument tree's paste into B: the payload asked for with B published as the
    // paste target; the waves merged unless the data came from B itself.
    CVoxInstrument* PasteInstrument(std::uint32_t& selector)
    {
        QByteArray payload;
        InstanceToken token{};
        {
            // A delayed source renders when its data is asked for, so the target has to be
            // published around exactly this request. The scope ends before b is changed below.
            PasteTargetScope target(&b->File());
            if (!ClipboardPayload(QApplication::clipboard()->mimeData(), Format::Instrument, payload, token))
                return nullptr;
        }
        // The reader moves forward through the payload: the head has to be taken first, and the
        // instrument's records follow it.
        Reader in(payload.constData(), static_cast<std::size_t>(payload.size()));
        InstrumentHead head;
        EXPECT_TRUE(ReadHead(in, head));
        selector = head.selector;
        auto inst = ReadFlatInstrument(in);
        if (!inst)
            return nullptr;
        // The serial in the head is judged together with the token: the same pair must be refused
        // for b and accepted for a.
        EXPECT_FALSE(IsSameDocument(token, head.source, b.get()));
        EXPECT_TRUE(IsSameDocument(token, head.source, a.get()));
        std::vector<ULONG> map;
        // The selector in the head says which clipboard file holds the waves. The result is not
        // the number of waves added: in the delayed test b already has them all, its wave count
        // stays the same, and 3 is still expected.
        EXPECT_EQ(b->MergeClipboardWaves(head.selector == kSelectorFile1 ? 1 : 2, map), 3);
        // The regions arrive with the wave numbers of the copy, and the map turns them into b's
        // own. Without this step they would point at unrelated waves of b.
        inst->FixupWaveIndexes(map.data(), static_cast<ULONG>(map.size()));
        ULONG bank = 0, patch = 0;
        // The pasted instrument takes a free bank and patch because its own pair could already be
        // in use in b.
        EXPECT_TRUE(b->File().GetFreeLocation(&bank, &patch));
        inst->SetBankPatch(bank, patch, 0);
        // The pointer is taken before release() empties the unique_ptr, since the file owns the
        // instrument from then on and the caller still wants to look at it.
        CVoxInstrument* raw = inst.get();
        EXPECT_TRUE(b->File().AddInstrument(inst.release(), 0));
        return raw;
    }
    // Pairs the regions by position and looks each wave up through its own file, because the same
    // wave can have different indexes in a and b. A failed ASSERT leaves only this method, and the
    // calling test goes on.
    void ExpectWavesOfA(const CVoxInstrument* pasted)
    {
        const CVoxInstrument* source = a->File().GetInstrument(0);
        ASSERT_EQ(pasted->GetRegionCount(), source->GetRegionCount());
        for (int r = 0; r < pasted->GetRegionCount(); ++r) {
            const CVoxWave* from = a->File().GetWave(static_cast<int>(source->GetRegion(r)->GetWaveIndex(0)));
            const CVoxWave* to = b->File().GetWave(static_cast<int>(pasted->GetRegion(r)->GetWaveIndex(0)));
            ASSERT_TRUE(from && to);
            EXPECT_EQ(to->GetFingerprint(), from->GetFingerprint());
            EXPECT_STREQ(to->GetName(), from->GetName());
            ASSERT_EQ(to->GetLoopCount(), 1);
            EXPECT_EQ(to->GetLoop(0)->lengthFrames, from->GetLoop(0)->lengthFrames);
        }
    }

    orbi::testing::PrivateFolders folders;
    CopyProgress copying;
    std::unique_ptr<CZrDoc> a, b;
};

TEST_F(DataSource, ImmediateCopyPastesIntoAnotherDocument)
{
    // Allocated with new because setMimeData hands the source to the clipboard, which deletes it.
    // Sources that never go on the clipboard live on the stack in the tests below.
    auto* source = new CInstDataSource(&copying);
    ASSERT_TRUE(source->CacheInstrument(a.get(), a->File().GetInstrument(0), Format::Instrument, false));
    QApplication::clipboard()->setMimeData(source);
    EXPECT_EQ(copying.shown, 1);
    // Starts at a value that is neither selector, so a paste that fails to set it cannot pass by
    // chance.
    std::uint32_t selector = 99;
    CVoxInstrument* pasted = PasteInstrument(selector);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(selector, kSelectorFile1);
    EXPECT_EQ(b->File().GetWaveCount(), 4);
    ExpectWavesOfA(pasted);
    EXPECT_TRUE(orbiedit::HoldsOwnData(QApplication::clipboard()));
}

TEST_F(DataSource, DelayedCopyRendersOnceAndSkipsWavesTheTargetHolds)
{
    // Give B every wave of A first (an immediate copy of A's instrument).
    {
        auto* first = new CInstDataSource(&copying);
        ASSERT_TRUE(first->CacheInstrument(a.get(), a->File().GetInstrument(0), Format::Instrument, false));
        QApplication::clipboard()->setMimeData(first);
        std::uint32_t selector = 0;
        ASSERT_TRUE(PasteInstrument(selector));
    }
    const int wavesBefore = b->File().GetWaveCount();
    // With file 1 gone the delayed paste cannot fall back on the waves of the first copy, and the
    // count taken next does not include it. File 2 is then the one file that may be added.
    std::filesystem::remove(ClipboardFilePath(1));
    const std::size_t filesBefore = FilesIn(ClipboardFolder());

    copying.shown = 0;
    auto* source = new CInstDataSource(&copying);
    ASSERT_TRUE(source->CacheInstrument(a.get(), a->File().GetInstrument(0), Format::Instrument, true));
    QApplication::clipboard()->setMimeData(source);
    EXPECT_EQ(copying.shown, 0);  // nothing rendered before it is asked for
    EXPECT_TRUE(source->hasFormat(QString::fromStdString(FormatMime(Format::Instrument))));
    std::uint32_t selector = 99;
    CVoxInstrument* pasted = PasteInstrument(selector);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(selector, kSelectorFile2);
    EXPECT_EQ(copying.shown, 1);
    // The first paste already gave b these waves, so the second one has to map onto them and not
    // append copies.
    EXPECT_EQ(b->File().GetWaveCount(), wavesBefore);
    ExpectWavesOfA(pasted);
    // Every path record zero, no temporary wave file beside file 2.
    std::ifstream in(ClipboardFilePath(2), std::ios::binary);
    const Bytes file2((std::istreambuf_iterator<char>(in)), {});
    // The sum is 124 bytes, so the three path records must start there and run to the end of the
    // file. The size check comes first because the comparison after it builds iterators from this
    // offset.
    const std::size_t pathsAt = 4 + 4 + 64 + 4 + 3 * 16;
    ASSERT_EQ(file2.size(), pathsAt + 3 * kWavePathBytes);
    EXPECT_EQ(Bytes(file2.begin() + pathsAt, file2.end()), Bytes(3 * kWavePathBytes, 0));
    EXPECT_EQ(FilesIn(ClipboardFolder()), filesBefore + 1);
    // A second request gives the kept bytes without writing again.
    QByteArray again;
    InstanceToken token{};
    ASSERT_TRUE(ClipboardPayload(source, Format::Instrument, again, token));
    EXPECT_EQ(copying.shown, 1);
}

TEST_F(DataSource, SetsAndBanksCarryTheirInstrumentsInOrder)
{
    OrbPlan plan = orbi::testing::BasicOrbPlan(3, 1, 3);
    plan.instruments[2].bank = 1;
    for (int i = 0; i < 3; ++i)
        plan.instruments[static_cast<std::size_t>(i)].name = "I" + std::to_string(i);
    auto d = Open(plan, "three.orb");
    // CacheInstrumentSet gets no list of instruments, so the marks set here are what chooses I1
    // and I2 and leaves I0 out.
    d->File().GetInstrument(1)->SetSelectionMark(1);
    d->File().GetInstrument(2)->SetSelectionMark(1);
    // Reads as many instruments as the head announces and then expects nothing left over, so a
    // wrong count shows either way. A record that cannot be read is skipped, and the missing name
    // fails the comparison.
    auto names = [](const QByteArray& payload, std::uint32_t& bank, std::uint32_t& selector) {
        Reader in(payload.constData(), static_cast<std::size_t>(payload.size()));
        SetHead head;
        std::vector<std::string> found;
        EXPECT_TRUE(ReadHead(in, head));
        bank = head.bank;
        selector = head.selector;
        for (std::uint32_t k = 0; k < head.count; ++k)
            if (auto inst = ReadFlatInstrument(in))
                found.emplace_back(inst->GetName());
        EXPECT_EQ(in.Left(), 0u);
        return found;
    };
    QByteArray payload;
    InstanceToken token{};
    std::uint32_t bank = 0, selector = 0;

    CInstDataSource set(&copying);
    ASSERT_TRUE(set.CacheInstrumentSet(d.get(), Format::InstrumentSet, false));
    ASSERT_TRUE(ClipboardPayload(&set, Format::InstrumentSet, payload, token));
    EXPECT_EQ(names(payload, bank, selector), (std::vector<std::string>{"I1", "I2"}));
    EXPECT_EQ(bank, 0u);  // the first chosen instrument's
    EXPECT_EQ(selector, kSelectorFile1);
    WaveSet waves;
    std::ifstream in(ClipboardFilePath(1), std::ios::binary);
    const Bytes file1((std::istreambuf_iterator<char>(in)), {});
    ASSERT_TRUE(ReadWaveSet(MemorySource(file1.data(), file1.size()), false, waves));
    // Two entries for a document with three waves: the file holds what the chosen instruments use
    // and not the whole pool.
    EXPECT_EQ(waves.entries.size(), 2u);

    CInstDataSource bankSource(&copying);
    ASSERT_TRUE(bankSource.CacheBank(d.get(), 1, Format::InstrumentBank, true));
    {
        PasteTargetScope target(&b->File());
        ASSERT_TRUE(ClipboardPayload(&bankSource, Format::InstrumentBank, payload, token));
    }
    EXPECT_EQ(names(payload, bank, selector), std::vector<std::string>{"I2"});
    EXPECT_EQ(bank, 1u);
    EXPECT_EQ(selector, kSelectorFile2);
    // TearDown knows only a and b, so this document has to be unregistered here before it is
    // destroyed.
    UnregisterDocument(d.get());
}

TEST_F(DataSource, CancellingCopyingWavesDeletesFileOne)
{
    const int chosen[] = {0, 1, 2};
    CInstDataSource source(&copying);
    // The first step lets the copy go on and the second cancels it, so the copy is already under
    // way when it has to clean up.
    copying.cancelAt = 2;
    EXPECT_FALSE(source.CacheSamples(a.get(), chosen, 3, Format::Waveset, false));
    EXPECT_FALSE(std::filesystem::exists(ClipboardFilePath(1)));
}

TEST_F(DataSource, ExitReleasesOnlyThisProcessesClipboard)
{
    QClipboard* clipboard = QApplication::clipboard();
    // Another program's data stays, and so do the files.
    auto* foreign = new QMimeData;
    foreign->setText(QStringLiteral("someone else's"));
    clipboard->setMimeData(foreign);
    const int chosen[] = {0};
    // Writes file 1 but is not put on the clipboard, so the release finds data of another owner
    // there and must leave both alone.
    CInstDataSource samples(&copying);
    ASSERT_TRUE(samples.CacheSamples(a.get(), chosen, 1, Format::Waveset, false));
    orbiedit::ReleaseClipboardAtExit(clipboard);
    EXPECT_EQ(clipboard->text(), QStringLiteral("someone else's"));
    EXPECT_TRUE(std::filesystem::exists(ClipboardFilePath(1)));

    auto* own = new CInstDataSource(&copying);
    ASSERT_TRUE(own->CacheSamples(a.get(), chosen, 1, Format::Waveset, false));
    clipboard->setMimeData(own);
    orbiedit::ReleaseClipboardAtExit(clipboard);
    EXPECT_TRUE(clipboard->mimeData()->formats().isEmpty());
    EXPECT_FALSE(std::filesystem::exists(ClipboardFilePath(1)));
}

TEST_F(DataSource, LinkNamesAnInstrumentOfThisProcess)
{
    // A link names the instrument and carries no waves, so the source is made without a progress
    // sink. FindInstrument must lead back to the very same object.
    CInstDataSource source;
    CVoxInstrument* inst = a->File().GetInstrument(0);
    ASSERT_TRUE(source.CacheInstrumentLink(a.get(), inst));
    QByteArray bytes;
    InstanceToken token{};
    ASSERT_TRUE(ClipboardPayload(&source, Format::InstrumentLink, bytes, token));
    LinkPayload link;
    ASSERT_TRUE(DecodeLink(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), link));
    EXPECT_TRUE(IsSameDocument(token, link.source, a.get()));
    CZrDoc* doc = nullptr;
    CVoxInstrument* found = nullptr;
    ASSERT_TRUE(FindInstrument(link.instrument, doc, found));
    EXPECT_EQ(found, inst);
}

// Two editors of one user: each a process of its own sharing $ORBI_RUNTIME. The copy's
// document and the paste's document both have serial 1 in their processes; only the
// token tells them apart.
struct ChildSeams {
    // A child process has no fixture, so it brings its own services. DocServices only points at
    // these members, and so the seams are declared before the document and outlive it.
    RecordingHost host;
    ScriptedPicker picker;
    RecordingProgress progress;
    ScriptedDialogs dialogs;
    ScriptedEngine engine;
    orbiedit::DocServices Services()
    {
        orbiedit::DocServices s;
        s.host = &host;
        s.picker = &picker;
        s.progress = &progress;
        s.dialogs = &dialogs;
        s.engine = &engine;
        return s;
    }
};

void WriteFile(const std::string& path, const QByteArray& bytes)
{
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete when the function returns.
    std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
}

QByteArray ReadFile(const std::string& path)
{
    // A file that cannot be opened gives an empty array and no error, which leaves the checks of
    // the caller to catch it.
    std::ifstream in(path, std::ios::binary);
    const std::string s((std::istreambuf_iterator<char>(in)), {});
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

// Opens the process's first document: its serial is 1.
bool OpenFirst(CZrDoc& doc, const std::string& path) { return doc.OnOpenDocument(path) && RegisterDocument(&doc) == 1; }

ORBI_TEST_CHILD(clip_copy)
{
    CHECK_OR(args.size() == 2, 2, "usage: orb payload");
    ChildSeams seams;
    CZrDoc a(seams.Services());
    CHECK_OR(OpenFirst(a, args[0]), 3, "cannot open %s as serial 1", args[0].c_str());
    CInstDataSource source;
    // An immediate copy, because this process ends before the paste starts: the waves must already
    // be in file 1 by then.
    CHECK_OR(source.CacheInstrument(&a, a.File().GetInstrument(0), Format::Instrument, false), 5, "copy failed");
    QByteArray payload;
    InstanceToken token{};
    CHECK_OR(ClipboardPayload(&source, Format::Instrument, payload, token), 6, "no payload");
    WriteFile(args[1], payload);
    // The payload's head has only the serial, so the 16 token bytes travel in a file of their own
    // beside it.
    WriteFile(args[1] + ".token", QByteArray(reinterpret_cast<const char*>(token.data()), 16));
    UnregisterDocument(&a);
    return 0;
}

ORBI_TEST_CHILD(clip_paste)
{
    CHECK_OR(args.size() == 3, 2, "usage: orb payload out");
    ChildSeams seams;
    CZrDoc b(seams.Services());
    CHECK_OR(OpenFirst(b, args[0]), 3, "cannot open %s as serial 1", args[0].c_str());
    const QByteArray payload = ReadFile(args[1]);
    const QByteArray tokenBytes = ReadFile(args[1] + ".token");
    InstanceToken token{};
    CHECK_OR(DecodeToken(std::vector<std::uint8_t>(tokenBytes.begin(), tokenBytes.end()), token), 5, "token");
    Reader in(payload.constData(), static_cast<std::size_t>(payload.size()));
    InstrumentHead head;
    // The serial must be 1, the same as this process's own document. Otherwise the next check
    // would pass on the serial alone and prove nothing about the token.
    CHECK_OR(ReadHead(in, head) && head.source == 1, 6, "head");
    CHECK_OR(!IsSameDocument(token, head.source, &b), 7, "another editor's document taken for this one");
    auto inst = ReadFlatInstrument(in);
    CHECK_OR(inst != nullptr, 8, "records");
    std::vector<ULONG> map;
    CHECK_OR(b.MergeClipboardWaves(1, map) > 0, 9, "merge");
    inst->FixupWaveIndexes(map.data(), static_cast<ULONG>(map.size()));
    // Patch 100 is what the parent test looks for in the saved file, and it keeps clear of patch
    // 3, where b's own instrument sits.
    inst->SetBankPatch(0, 100, 0);
    CHECK_OR(b.File().AddInstrument(inst.release(), 0), 10, "add");
    b.SetModified(1, 1, 0);
    CHECK_OR(b.OnSaveDocument(args[2]), 11, "save");
    UnregisterDocument(&b);
    return 0;
}

TEST_F(DataSource, TwoEditorsShareTheClipboardFiles)
{
    const std::string payload = Path("payload.bin");
    ASSERT_EQ(orbi::testing::RunChild("clip_copy", {Path("a.orb"), payload}), 0);
    ASSERT_TRUE(std::filesystem::exists(ClipboardFilePath(1)));
    ASSERT_EQ(orbi::testing::RunChild("clip_paste", {Path("b.orb"), payload, Path("out.orb")}), 0);
    auto out = std::make_unique<CZrDoc>(Services());
    ASSERT_TRUE(out->OnOpenDocument(Path("out.orb")));
    const CVoxInstrument* pasted = out->File().GetInstrument(out->File().GetInstrumentCount() - 1);
    ASSERT_EQ(pasted->GetPatch(), 100u);
    // ExpectWavesOfA reads its target from b, so the saved document takes that place. The move
    // hands over the same object, and the pointer in pasted stays valid.
    b = std::move(out);
    ExpectWavesOfA(pasted);
}

}  // namespace
