// Damaged and cut files: one stored size changed in a real multi-instrument Orb file
// (the TimGM6mb bank saved as Orb when its package is installed, else, and in builds
// with the address sanitizer, a bank built here), what the load answers, says and keeps, and that a plain save afterwards never
// replaces the file on disk with less unless the user agreed. Cut Orb and SoundFont 2
// files load what precedes the cut and say so.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

#include "instfile/tests/region_test_util.h"
#include "testing/debian_package.h"
#include "testing/orb_fixture.h"
#include "testing/sf2_fixture.h"

namespace {

using namespace voxtest;

// A chunk of a file image and, for RIFF and LIST chunks, the chunks it holds.
struct Node {
    std::size_t at = 0;  // header offset
    std::string id, type;
    std::uint32_t size = 0;
    std::vector<Node> kids;

    std::size_t End() const { return at + 8 + size; }
    // The n-th chunk inside with this id (and list type, for lists).
    const Node* Kid(const std::string& wantId, const std::string& wantType = "", int n = 0) const
    {
        for (const Node& k : kids)
            if (k.id == wantId && (wantType.empty() || k.type == wantType) && n-- == 0)
                return &k;
        return nullptr;
    }
    int Count(const std::string& wantId, const std::string& wantType) const
    {
        return static_cast<int>(std::count_if(kids.begin(), kids.end(), [&](const Node& k) {
            return k.id == wantId && k.type == wantType;
        }));
    }
};

Node Parse(const Bytes& b, std::size_t at)
{
    Node n;
    n.at = at;
    n.id.assign(reinterpret_cast<const char*>(&b[at]), 4);
    n.size = LE32(b, at + 4);
    if (n.id == "RIFF" || n.id == "LIST") {
        n.type.assign(reinterpret_cast<const char*>(&b[at + 8]), 4);
        for (std::size_t p = at + 12; p + 8 <= n.End();) {
            n.kids.push_back(Parse(b, p));
            p = n.kids.back().End() + (n.kids.back().size & 1);
        }
    }
    return n;
}

void PutLE32(Bytes& b, std::size_t at, std::uint32_t v)
{
    const Bytes field = U32(v);
    std::copy(field.begin(), field.end(), b.begin() + static_cast<long>(at));
}

int StoredWaves(const CVoxFile& f)
{
    int n = 0;
    for (int i = 0; i < f.GetWaveCount(); ++i)
        n += !f.GetWave(i)->IsDeleted();
    return n;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The bank every test here damages: written once per test process, and saved once more
// after reading it back, so that a load and save of it changes no byte.
struct Bank {
    std::string path;
    Bytes bytes;
    Node tree;
    bool real = false;  // the TimGM6mb bank
    int instruments = 0, waves = 0;
};

const Bank& TheBank()
{
    static std::optional<Bank> bank;
    if (bank)
        return *bank;
    bank.emplace();
    const std::string first = ScratchPath("bank-first.orb");
    bank->path = ScratchPath("bank.orb");
    const std::string sf2 = kSanitizedBuild ? std::string() : DebianPackageFile("timgm6mb-soundfont", ".sf2");
    CVoxFile imported;
    if (!sf2.empty() && imported.Load(sf2.c_str(), nullptr, nullptr) && imported.Save(first.c_str(), nullptr, nullptr))
        bank->real = true;
    else
        EXPECT_TRUE(WriteOrbFile(BasicOrbPlan(8, 3, 48, 1), first));
    CVoxFile settled;
    EXPECT_EQ(settled.Load(first.c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(settled.Save(bank->path.c_str(), nullptr, nullptr), 1);
    bank->bytes = ReadBytes(bank->path);
    bank->tree = Parse(bank->bytes, 0);
    const Node* lins = bank->tree.Kid("LIST", "lins");
    const Node* wvpl = bank->tree.Kid("LIST", "wvpl");
    bank->instruments = lins ? lins->Count("LIST", "ins ") : 0;
    bank->waves = wvpl ? wvpl->Count("LIST", "wave") : 0;
    return *bank;
}

class DamagedFiles : public VoxTest {};

// One message, about damage that lost something, naming `named`.
void ExpectLossTold(const std::vector<std::string>& texts, const std::string& named)
{
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("This file is damaged.  ", 0), 0u) << texts[0];
    EXPECT_TRUE(Contains(texts[0], named)) << texts[0];
    EXPECT_FALSE(Contains(texts[0], "Nothing that the file holds was lost")) << texts[0];
}

// A plain save over the damaged file asks; No (the recorder's answer) keeps every byte.
void ExpectSaveOverAsksAndNoKeepsIt(CVoxFile& file, PromptRecorder& prompts, const std::string& path,
                                    const Bytes& damaged)
{
    prompts.texts.clear();
    EXPECT_EQ(file.Save(path.c_str(), nullptr, nullptr), 0);
    ASSERT_EQ(prompts.texts.size(), 1u);
    EXPECT_TRUE(Contains(prompts.texts[0], "Replace the original file")) << prompts.texts[0];
    EXPECT_EQ(ReadBytes(path), damaged);
}

TEST_F(DamagedFiles, EveryDamagedSizeIsToldAndNoSaveReplacesTheFileUnasked)
{
    const Bank& bank = TheBank();
    ASSERT_GE(bank.instruments, 4);
    ASSERT_GE(bank.waves, 8);
    const Node& form = bank.tree;
    const Node& lins = *form.Kid("LIST", "lins");
    const Node& ins4 = *lins.Kid("LIST", "ins ", 3);
    const Node& lrgn = *ins4.Kid("LIST", "lrgn");
    const int regionIndex = std::min(1, lrgn.Count("LIST", "rgn ") - 1);
    const Node& rgn = *lrgn.Kid("LIST", "rgn ", regionIndex);
    const Node& wvpl = *form.Kid("LIST", "wvpl");
    const int waveIndex = std::min(99, bank.waves / 2);  // the 100th wave of the real bank
    const Node& wave = *wvpl.Kid("LIST", "wave", waveIndex);
    const std::string region = "instrument 4, region " + std::to_string(regionIndex + 1);
    const int lostFromWave = bank.waves - waveIndex;

    enum class Outcome { kRefused, kRecovered, kWavesLost };
    struct Row {
        const char* what;
        const Node* chunk;
        const Node* parent;
        Outcome outcome;
        std::string named;  // what the message names
    };
    const Row rows[] = {
        {"lins", &lins, &form, Outcome::kRefused, "\"lins\""},
        {"instrument LIST", &ins4, &lins, Outcome::kRefused, "nstrument 4"},
        {"ptbl", form.Kid("ptbl"), &form, Outcome::kRecovered, "The size of the chunk \"ptbl\" was wrong"},
        {"wvpl", &wvpl, &form, Outcome::kRecovered, "The size of the list \"wvpl\" was wrong"},
        {"wave LIST", &wave, &wvpl, Outcome::kWavesLost, "ave " + std::to_string(waveIndex + 1)},
        {"region LIST", &rgn, &lrgn, Outcome::kRefused, region},
        {"3lnk", rgn.Kid("3lnk"), &rgn, Outcome::kRefused, region},
        {"wsmp", rgn.Kid("wsmp"), &rgn, Outcome::kRefused, region},
    };
    const std::string damagedPath = ScratchPath("damaged.orb");
    for (const Row& row : rows) {
        ASSERT_NE(row.chunk, nullptr) << row.what;
        // Two ways a size goes wrong: it runs 2 bytes past its parent, or it is 2 bytes short.
        for (const bool grown : {true, false}) {
            SCOPED_TRACE(std::string(row.what) + (grown ? ", size past its parent" : ", size 2 bytes short"));
            Bytes damaged = bank.bytes;
            const std::uint32_t size = grown ? static_cast<std::uint32_t>(row.parent->End() + 2 - row.chunk->at - 8)
                                             : row.chunk->size - 2;
            PutLE32(damaged, row.chunk->at + 4, size);
            WriteBytes(damagedPath, damaged);

            // The load: its answer, its message, what is in memory.
            PromptRecorder prompts(IDNO);
            CVoxFile file;
            const int loaded = file.Load(damagedPath.c_str(), nullptr, nullptr);
            ASSERT_EQ(prompts.texts.size(), 1u);
            const std::string message = prompts.texts[0];
            EXPECT_EQ(message.rfind("This file is damaged.  ", 0), 0u) << message;
            EXPECT_TRUE(Contains(message, row.named)) << message;
            EXPECT_EQ(file.IsDamaged(), 1);
            switch (row.outcome) {
            case Outcome::kRefused:
                EXPECT_EQ(loaded, 0);
                EXPECT_TRUE(Contains(message, "It was not opened")) << message;
                EXPECT_EQ(file.GetInstrumentCount(), 0);
                EXPECT_EQ(file.GetWaveCount(), 0);
                break;
            case Outcome::kRecovered:
                EXPECT_EQ(loaded, 1);
                EXPECT_TRUE(Contains(message, "Nothing that the file holds was lost")) << message;
                EXPECT_EQ(file.GetInstrumentCount(), bank.instruments);
                EXPECT_EQ(StoredWaves(file), bank.waves);
                break;
            case Outcome::kWavesLost:
                EXPECT_EQ(loaded, 1);
                EXPECT_TRUE(Contains(message, std::to_string(lostFromWave) + " of " + std::to_string(bank.waves) +
                                                  " waves could not be read"))
                    << message;
                EXPECT_EQ(file.GetInstrumentCount(), bank.instruments);
                EXPECT_EQ(file.GetWaveCount(), bank.waves);  // placeholders keep the lost waves' places
                EXPECT_EQ(StoredWaves(file), waveIndex);
                break;
            }
            EXPECT_EQ(file.IsResized(), loaded);  // never in place

            // A plain save to the same path asks; No leaves the file as it is.
            prompts.texts.clear();
            EXPECT_EQ(file.Save(damagedPath.c_str(), nullptr, nullptr), 0);
            ASSERT_EQ(prompts.texts.size(), 1u);
            EXPECT_TRUE(Contains(prompts.texts[0], "Replace the original file")) << prompts.texts[0];
            EXPECT_EQ(ReadBytes(damagedPath), damaged);
            if (!loaded)
                continue;

            // Yes replaces it with what was read; that file reads back clean.
            prompts.texts.clear();
            prompts.yesNo = IDYES;
            ASSERT_EQ(file.Save(damagedPath.c_str(), nullptr, nullptr), 1);
            EXPECT_EQ(file.IsDamaged(), 0);
            if (row.outcome == Outcome::kRecovered) {
                EXPECT_EQ(ReadBytes(damagedPath), bank.bytes);  // the damage repaired, nothing else changed
            }
            CVoxFile back;
            ASSERT_EQ(back.Load(damagedPath.c_str(), nullptr, nullptr), 1);
            EXPECT_EQ(back.IsDamaged(), 0);
            EXPECT_EQ(back.GetInstrumentCount(), bank.instruments);
            EXPECT_EQ(StoredWaves(back), StoredWaves(file));
            EXPECT_EQ(prompts.texts.size(), 1u);  // the question alone
        }
    }
}

// One changed byte in a list's type ("lins" to "linz") hides the list from every reader, and
// in the id of a chunk a wave, a region or a cell needs ("data" to "datz", a wave's "smpl"
// with its unity note and loops, a cell's "wsmp" or "3kxa") hides the chunk; an
// instrument count ("colh") other than what the file holds tells of instruments that were
// not read, or says the count is wrong. Each is told as damage naming what it hides; a file
// whose instrument list lost instruments is not opened, a wave or region that lost a chunk
// it needs is left out, an instrument left without regions is left out (and named), and no
// save over any of them goes ahead without a yes.
TEST_F(DamagedFiles, AChangedListTypeOrChunkIdOrAnInstrumentCountOtherThanTheListIsDamage)
{
    const Bank& bank = TheBank();
    const Node& form = bank.tree;
    const Node& lins = *form.Kid("LIST", "lins");
    const Node& ins = *lins.Kid("LIST", "ins ", 3);
    const Node& rgn = *ins.Kid("LIST", "lrgn")->Kid("LIST", "rgn ");
    const Node& wvpl = *form.Kid("LIST", "wvpl");
    const int waveIndex = bank.waves / 2;
    const Node& wave = *wvpl.Kid("LIST", "wave", waveIndex);
    const Node* colh = form.Kid("colh");
    ASSERT_NE(colh, nullptr);
    struct Row {
        const char* what;
        const Node* list;    // its type's last byte becomes 'z' (for a chunk: its id's)
        int instruments;     // read; 0 when the file is refused
        int storedWaves;
        std::string named;
        bool lossless = false;  // told, and nothing the file holds was lost
    };
    const int all = bank.instruments;
    const int withoutTheRegion = ins.Kid("LIST", "lrgn")->Count("LIST", "rgn ") > 1 ? all : all - 1;
    const std::string waveNumber = "Wave " + std::to_string(waveIndex + 1);
    const Node* cell = rgn.Kid("LIST", "3prg") ? rgn.Kid("LIST", "3prg")->Kid("LIST", "3kxl") : nullptr;
    const Row rows[] = {
        {"data id", wave.Kid("data"), all, bank.waves - 1, "the chunk \"data\" is missing"},
        {"fmt id", wave.Kid("fmt "), all, bank.waves - 1, "the chunk \"fmt \" is missing"},
        {"rgnh id", rgn.Kid("rgnh"), withoutTheRegion, bank.waves, "region 1: the chunk \"rgnh\" is missing"},
        {"3lnk id", rgn.Kid("3lnk"), withoutTheRegion, bank.waves, "region 1: the chunk \"3lnk\" is missing"},
        {"smpl id", wave.Kid("smpl"), all, bank.waves, "the chunk \"smpl\" is missing"},
        {"cell wsmp id", cell ? cell->Kid("wsmp") : nullptr, withoutTheRegion, bank.waves,
         "region 1: cell 1: the chunk \"wsmp\" is missing"},
        {"3kxa id", cell ? cell->Kid("3kxa") : nullptr, withoutTheRegion, bank.waves,
         "region 1: cell 1: the chunk \"3kxa\" is missing"},
        {"colh below the list", nullptr, all, bank.waves,
         "The instrument list holds " + std::to_string(bank.instruments) + " instruments; the file says it holds " +
             std::to_string(bank.instruments - 1),
         true},
        {"file INFO", form.Kid("LIST", "INFO"), all, bank.waves, "\"INFz\""},
        {"lins", &lins, 0, 0, "\"linz\""},
        {"ins", &ins, 0, 0, "\"insz\""},
        {"instrument INFO", ins.Kid("LIST", "INFO"), all, bank.waves, "\"INFz\""},
        {"lrgn", ins.Kid("LIST", "lrgn"), all - 1, bank.waves, "\"lrgz\""},
        {"rgn", &rgn, withoutTheRegion, bank.waves, "\"rgnz\""},
        {"3prg", rgn.Kid("LIST", "3prg"), all, bank.waves, "\"3prz\""},
        {"3kxl", rgn.Kid("LIST", "3prg") ? rgn.Kid("LIST", "3prg")->Kid("LIST", "3kxl") : nullptr, all, bank.waves,
         "\"3kxz\""},
        {"3dnl", rgn.Kid("LIST", "3dnl"), all, bank.waves, "\"3dnz\""},
        {"lart", ins.Kid("LIST", "lart"), all, bank.waves, "\"larz\""},
        {"3gri", form.Kid("LIST", "3gri"), all, bank.waves, "\"3grz\""},
        {"3gnl", form.Kid("LIST", "3gri") ? form.Kid("LIST", "3gri")->Kid("LIST", "3gnl") : nullptr, all,
         bank.waves, "\"3gnz\""},
        {"wvpl", &wvpl, all, 0, "\"wvpz\""},
        {"wave", &wave, all, bank.waves - 1, "\"wavz\""},
        {"wave INFO", wave.Kid("LIST", "INFO"), all, bank.waves, "\"INFz\""},
        {"colh above the list", nullptr, 0, 0,
         "The instrument list holds " + std::to_string(bank.instruments) + " instruments; the file says it holds " +
             std::to_string(bank.instruments + 1)},
    };
    const std::string path = ScratchPath("changed-type.orb");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bytes damaged = bank.bytes;
        if (row.list) {
            damaged[row.list->at + (row.list->type.empty() ? 3 : 11)] = 'z';
        } else {
            ASSERT_TRUE(row.named.rfind("The instrument list", 0) == 0);
            PutLE32(damaged, colh->at + 8, static_cast<std::uint32_t>(bank.instruments + (row.lossless ? -1 : 1)));
        }
        ASSERT_NE(damaged, bank.bytes) << "the bank holds no such list";
        WriteBytes(path, damaged);

        PromptRecorder prompts(IDNO);
        CVoxFile file;
        const int loaded = file.Load(path.c_str(), nullptr, nullptr);
        if (row.lossless) {
            ASSERT_EQ(prompts.texts.size(), 1u);
            EXPECT_TRUE(Contains(prompts.texts[0], row.named)) << prompts.texts[0];
            EXPECT_TRUE(Contains(prompts.texts[0], "Nothing that the file holds was lost")) << prompts.texts[0];
        } else {
            ExpectLossTold(prompts.texts, row.named);
        }
        if (row.list && row.list->type.empty() && row.storedWaves < bank.waves && !prompts.texts.empty()) {
            EXPECT_TRUE(Contains(prompts.texts[0], waveNumber + " ")) << prompts.texts[0];
        }
        EXPECT_EQ(file.IsDamaged(), 1);
        EXPECT_EQ(loaded, row.instruments ? 1 : 0);
        EXPECT_EQ(file.GetInstrumentCount(), row.instruments);
        EXPECT_EQ(StoredWaves(file), row.storedWaves);
        if (!loaded)
            continue;

        // A plain save over it asks, saying what the save holds; No keeps every byte, Yes
        // writes what was read.
        ExpectSaveOverAsksAndNoKeepsIt(file, prompts, path, damaged);
        ASSERT_EQ(prompts.texts.size(), 1u);
        EXPECT_EQ(Contains(prompts.texts[0], "is missing from what you are about to save"), !row.lossless)
            << prompts.texts[0];
        EXPECT_EQ(Contains(prompts.texts[0], "nothing that it holds was lost"), row.lossless) << prompts.texts[0];
        prompts.yesNo = IDYES;
        ASSERT_EQ(file.Save(path.c_str(), nullptr, nullptr), 1);
        CVoxFile back;
        ASSERT_EQ(back.Load(path.c_str(), nullptr, nullptr), 1);
        EXPECT_EQ(back.IsDamaged(), 0);
        EXPECT_EQ(back.GetInstrumentCount(), row.instruments);
    }
}

// An instrument list or a wave pool whose size lost whole entries (a size that still
// ends on a chunk boundary) is caught by the counts the file gives.
TEST_F(DamagedFiles, ListsShortOfWholeEntriesAreCaughtByTheirCounts)
{
    const Bank& bank = TheBank();
    struct Case {
        const Node* list;
        int result;
        std::string told;
        int storedWaves;
    };
    const Case cases[] = {
        {bank.tree.Kid("LIST", "lins"), 0,
         "The instrument list holds " + std::to_string(bank.instruments - 1) + " instruments; the file says it holds " +
             std::to_string(bank.instruments),
         0},
        // The last wave now stands after the pool, where no reader looks for waves.
        {bank.tree.Kid("LIST", "wvpl"), 1,
         "The pool table lists " + std::to_string(bank.waves) + " waves; " + std::to_string(bank.waves - 1) +
             " were found",
         bank.waves - 1},
    };
    const std::string path = ScratchPath("short-lists.orb");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list->type);
        Bytes damaged = bank.bytes;
        PutLE32(damaged, c.list->at + 4, static_cast<std::uint32_t>(c.list->kids.back().at - c.list->at - 8));
        WriteBytes(path, damaged);
        PromptRecorder prompts;
        CVoxFile file;
        EXPECT_EQ(file.Load(path.c_str(), nullptr, nullptr), c.result);
        ASSERT_EQ(prompts.texts.size(), 1u);
        EXPECT_TRUE(Contains(prompts.texts[0], c.told)) << prompts.texts[0];
        EXPECT_EQ(StoredWaves(file), c.storedWaves);
        EXPECT_EQ(file.IsDamaged(), 1);
    }
}

// A pool list's size that no correction can make fit the form: the list's header in the
// form's last bytes, its type past the form's end. And one whose last wave lacks its pad
// byte at the form's end: corrected to end with the form. Each load ends and says so once.
TEST_F(DamagedFiles, APoolSizeNoCorrectionFitsEndsTheLoad)
{
    const Bytes headerAtTheEnd = Cat({Text("RIFF"), U32(12), Text("DLS "), Text("LIST"), U32(100), Text("wvpl"),
                                      Bytes(32, 0)});
    const Bytes wave = List("wave", Cat({Chunk("fmt ", FmtBody(1, 1, 22050, 8)), Chunk("data", Bytes(3, 0x80))}));
    Bytes padMissing = Riff("DLS ", List("wvpl", wave));  // the wave's odd data chunk ends it
    padMissing.pop_back();
    PutLE32(padMissing, 4, static_cast<std::uint32_t>(padMissing.size() - 8));
    PutLE32(padMissing, 16, 999);
    PutLE32(padMissing, 28, static_cast<std::uint32_t>(padMissing.size() - 32));
    struct Case {
        const char* what;
        Bytes bytes;
        int result;
        std::string told;
    };
    const Case cases[] = {
        {"no room for the type", headerAtTheEnd, 0, "\"wvpl\""},
        {"pad byte missing", padMissing, 1,
         "The size of the list \"wvpl\" was wrong (it said 999 bytes); it was read as " +
             std::to_string(padMissing.size() - 20) + " bytes"},
    };
    const std::string path = ScratchPath("pool-past-form.orb");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(path, c.bytes);
        PromptRecorder prompts(IDNO);
        CVoxFile file;
        EXPECT_EQ(file.Load(path.c_str(), nullptr, nullptr), c.result);
        ASSERT_EQ(prompts.texts.size(), 1u);
        EXPECT_TRUE(Contains(prompts.texts[0], c.told)) << prompts.texts[0];
        EXPECT_EQ(file.IsDamaged(), 1);
    }
}

// An instrument header ("insh") whose size swallows what follows it and ends exactly where a
// later chunk of the instrument ends: the walk stays on chunk boundaries, so only the header's
// region count against what was read shows the loss. The load names the instrument (or
// refuses the file), and a save over the file asks first.
TEST_F(DamagedFiles, AnInstrumentHeaderGrownOverTheNextChunksIsTold)
{
    const Bank& bank = TheBank();
    const Node& ins4 = *bank.tree.Kid("LIST", "lins")->Kid("LIST", "ins ", 3);
    const Node* insh = ins4.Kid("insh");
    const Node* lrgn = ins4.Kid("LIST", "lrgn");
    ASSERT_TRUE(insh && lrgn && lrgn->at > insh->at) << "the region list follows the header";
    const std::string path = ScratchPath("grown-insh.orb");
    for (const Node& next : ins4.kids) {
        if (next.at <= insh->at)
            continue;
        SCOPED_TRACE("insh up to the end of " + next.id + " " + next.type);
        Bytes damaged = bank.bytes;
        PutLE32(damaged, insh->at + 4, static_cast<std::uint32_t>(next.End() + (next.size & 1) - insh->at - 8));
        WriteBytes(path, damaged);
        PromptRecorder prompts(IDNO);
        CVoxFile file;
        const int loaded = file.Load(path.c_str(), nullptr, nullptr);
        ExpectLossTold(prompts.texts, "nstrument 4");
        EXPECT_EQ(file.IsDamaged(), 1);
        if (loaded)
            ExpectSaveOverAsksAndNoKeepsIt(file, prompts, path, damaged);
    }
}

// One message, about a cut file, saying all of `told`.
void ExpectCutMessage(const std::vector<std::string>& texts, const std::vector<std::string>& told)
{
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(Contains(texts[0], "This file is damaged.  The file is shorter than it says: ")) << texts[0];
    for (const std::string& part : told)
        EXPECT_TRUE(Contains(texts[0], part)) << texts[0] << "\n  lacks: " << part;
}

TEST_F(DamagedFiles, ACutTailLoadsWhatPrecedesTheCutAndSaysSo)
{
    const Bank& bank = TheBank();
    const std::size_t size = bank.bytes.size();
    const Node& wvpl = *bank.tree.Kid("LIST", "wvpl");
    const int cutWave = bank.waves / 2;
    const Node& wave = *wvpl.Kid("LIST", "wave", cutWave);
    struct Case {
        const char* what;
        Bytes bytes;
        int storedWaves;
        std::vector<std::string> told;
    };
    Bytes longer = bank.bytes;
    PutLE32(longer, 4, static_cast<std::uint32_t>(size - 8 + 2));
    const Case cases[] = {
        {"one byte short", Head(bank.bytes, size - 1), bank.waves,
         {"its header gives " + std::to_string(size) + " bytes, the file holds " + std::to_string(size - 1),
          "chunk \"3crc\"", "is cut by the end of the file", "Nothing that the file holds was lost",
          "The fingerprints of its waves were computed again"}},
        {"form size 2 too large", longer, bank.waves,
         {"its header gives " + std::to_string(size + 2) + " bytes, the file holds " + std::to_string(size),
          "Nothing that the file holds was lost"}},
        {"cut inside a wave", Head(bank.bytes, wave.at + 100), cutWave,
         {"the file holds " + std::to_string(wave.at + 100),
          std::to_string(bank.waves - cutWave) + " of " + std::to_string(bank.waves) + " waves could not be read"}},
    };
    const std::string path = ScratchPath("cut.orb");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(path, c.bytes);
        PromptRecorder prompts(IDNO);
        CVoxFile file;
        ASSERT_EQ(file.Load(path.c_str(), nullptr, nullptr), 1);
        ExpectCutMessage(prompts.texts, c.told);
        EXPECT_EQ(file.GetInstrumentCount(), bank.instruments);
        EXPECT_EQ(StoredWaves(file), c.storedWaves);
        for (int i = 0; i < file.GetWaveCount(); ++i)
            if (!file.GetWave(i)->IsDeleted()) {
                EXPECT_TRUE(file.GetWave(i)->FingerprintValid());
            }
        EXPECT_EQ(file.IsDamaged(), 1);
        EXPECT_EQ(file.Save(path.c_str(), nullptr, nullptr), 0);  // asked, answered No
        EXPECT_EQ(ReadBytes(path), c.bytes);
    }
}

TEST_F(DamagedFiles, ACutSoundFontLoadsWhatPrecedesTheCutAndSaysSo)
{
    // The TimGM6mb bank when installed (and no sanitizer slows the test), else a bank built here.
    std::string source = kSanitizedBuild ? std::string() : DebianPackageFile("timgm6mb-soundfont", ".sf2");
    Bytes whole = source.empty() ? BuildSf2(BasicSf2Spec()) : ReadBytes(source);
    const std::size_t size = whole.size();
    CVoxFile reference;
    {
        const std::string path = ScratchPath("whole.sf2");
        WriteBytes(path, whole);
        PromptRecorder prompts;
        ASSERT_EQ(reference.Load(path.c_str(), nullptr, nullptr), 1);
        EXPECT_TRUE(prompts.texts.empty());
        EXPECT_EQ(reference.IsDamaged(), 0);
    }
    Bytes longer = whole;
    PutLE32(longer, 4, static_cast<std::uint32_t>(size - 8 + 2));
    struct Case {
        const char* what;
        Bytes bytes;
        std::vector<std::string> told;
    };
    const Case cases[] = {
        {"one byte short", Head(whole, size - 1),
         {"its header gives " + std::to_string(size) + " bytes, the file holds " + std::to_string(size - 1),
          "the chunk \"shdr\" is cut by the end of the file",
          "Every sample header before the last, closing record was read", "What lay before the cut was read"}},
        {"form size 2 too large", longer,
         {"its header gives " + std::to_string(size + 2) + " bytes, the file holds " + std::to_string(size),
          "What lay before the cut was read"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = ScratchPath("cut.sf2");
        WriteBytes(path, c.bytes);
        PromptRecorder prompts;
        CVoxFile file;
        ASSERT_EQ(file.Load(path.c_str(), nullptr, nullptr), 1);
        ExpectCutMessage(prompts.texts, c.told);
        EXPECT_EQ(file.IsDamaged(), 1);
        ASSERT_EQ(file.GetInstrumentCount(), reference.GetInstrumentCount());
        ASSERT_EQ(file.GetWaveCount(), reference.GetWaveCount());
        for (int w = 0; w < file.GetWaveCount(); ++w) {
            EXPECT_EQ(file.GetWave(w)->IsDeleted(), reference.GetWave(w)->IsDeleted());
            EXPECT_EQ(file.GetWave(w)->GetFingerprint(), reference.GetWave(w)->GetFingerprint());
        }
    }
}

TEST_F(DamagedFiles, ADamagedArticulationFileImportsNothing)
{
    const std::string orb = ScratchPath("art-source.orb");
    ASSERT_TRUE(WriteOrbFile(BasicOrbPlan(3, 2, 2), orb));
    CVoxFile file;
    ASSERT_EQ(file.Load(orb.c_str(), nullptr, nullptr), 1);
    const std::string art = ScratchPath("bank.art");
    ASSERT_EQ(file.SaveArtFile(art.c_str()), 1);
    Bytes bytes = ReadBytes(art);
    const Node tree = Parse(bytes, 0);
    const Node& lins = *tree.Kid("LIST", "lins");
    const Node& second = *lins.Kid("LIST", "ins ", 1);
    PutLE32(bytes, second.at + 4, second.size + 0x1000);
    WriteBytes(art, bytes);
    PromptRecorder prompts;
    EXPECT_EQ(file.LoadArtFile(art.c_str()), 0);
    ASSERT_EQ(prompts.texts.size(), 1u);
    EXPECT_TRUE(Contains(prompts.texts[0], "Instrument 2 (the list \"ins \"")) << prompts.texts[0];
    EXPECT_TRUE(Contains(prompts.texts[0], "Nothing was imported")) << prompts.texts[0];
    EXPECT_EQ(file.GetInstrumentCount(), 3);
}

}  // namespace
