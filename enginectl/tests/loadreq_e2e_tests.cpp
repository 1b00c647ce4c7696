// Loading requirements asked by a client process of the message server Msgpump32: the records
// a client gets equal the "einf" records the instrument file library stored for the file, the
// link library's control answers in a client what the server answers through the mailbox, a
// version 1.0 file is upgraded from a client, and requests written straight into the engine
// arena that are not sound are refused while the server goes on.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "enginectl/kx_file.h"
#include "enginectl/kx_link.h"
#include "enginectl/kx_request.h"
#include "enginelink/rivlink_midi.h"
#include "instfile/voxfile.h"
#include "platform/riff/riff.h"
#include "shared/kx_loadreq.h"
#include "shared/kx_requests.h"
#include "testing/child.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/riff_bytes.h"

namespace {

using namespace orbi;
using namespace orbi::kxctl;
namespace rt = orbi::testing;
using rt::Bytes;
using orbi::riff::GetU32;
using orbi::riff::PutU32;

constexpr WORD kBadArgument = 0x15;

// The data of the first top-level chunk `id` of a RIFF file (empty when there is none), and
// where its header starts.
Bytes TopChunk(const Bytes& b, const char* id, std::size_t* header = nullptr)
{
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::uint32_t size = GetU32(&b[at + 4]);
        if (std::memcmp(&b[at], id, 4) == 0 && at + 8 + size <= b.size()) {
            if (header)
                *header = at;
            return Bytes(b.begin() + long(at + 8), b.begin() + long(at + 8 + size));
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

// Three instruments over 12 pool waves with a velocity split, a looped and a stereo wave: the
// file the library writes, with its "einf" records.
rt::OrbPlan Plan()
{
    rt::OrbPlan plan = rt::BasicOrbPlan(3, 4, 12, 1);
    plan.waves[5].loopLength = 8;
    plan.waves[7].channels = 2;
    return plan;
}

// args: an Orb file, the output file, an instrument index. Writes the whole file's record and
// bitmap, then the instrument's, as an upgrade asks for them (size field set, bitmap zeroed).
ORBI_TEST_CHILD(ctl_requirements)
{
    CKXFile file(args.at(0).c_str());
    const int instrument = std::stoi(args.at(2));
    const std::uint32_t bytes = kx::LoadReqBitmapBytes(file.GetSampleCount());
    Bytes out;
    for (const DWORD scope : {kx::kLoadScopeFile, kx::kLoadScopeInstrument}) {
        tagFileInfo record{};
        record.recordSize = 48 + bytes;
        Bytes bitmap(bytes);
        const int index = scope == kx::kLoadScopeFile ? 0 : instrument;
        CHECK_OR(file.GetLoadingRequirements(&record, index, scope, bitmap.data(), bytes) == 1, 2,
                 "scope %u: no requirements", unsigned(scope));
        const auto* r = reinterpret_cast<const std::uint8_t*>(&record);
        out.insert(out.end(), r, r + sizeof record);
        out.insert(out.end(), bitmap.begin(), bitmap.end());
    }
    rt::WriteBytes(args.at(1), out);
    return 0;
}

// args: the folder of an Orb file, its name, the output file. For the whole file, each of its
// three instruments and a file that is not there: the link library's control asked in this
// process by the name relative to this process's folder, then the message server asked
// through the mailbox by the whole path. Writes both answers of each: the code (u32), the
// record and the bitmap.
ORBI_TEST_CHILD(ctl_control_requirements)
{
    CHECK_OR(::chdir(args.at(0).c_str()) == 0, 2, "no folder %s", args.at(0).c_str());
    kx::tagKXGlobal_Objs* block = KxBindBlock();
    CHECK_OR(block, 3, "no engine");
    constexpr std::uint32_t kRequest = sizeof(kx::KxLoadReqCommand), kBitmap = 2;  // 12 pool waves
    auto* p = static_cast<std::uint8_t*>(KxAllocSharedPayload(kRequest + 2 * kBitmap));
    CHECK_OR(p, 4, "no payload");
    const DWORD address = KxPayloadAddress(p);
    std::uint8_t* mineBitmap = p + kRequest;
    std::uint8_t* theirBitmap = mineBitmap + kBitmap;
    struct Case {
        DWORD scope;
        std::uint32_t index;
        std::string name;
    };
    const std::string& name = args.at(1);
    const Case cases[] = {{kx::kLoadScopeFile, 0, name},
                          {kx::kLoadScopeInstrument, 0, name},
                          {kx::kLoadScopeInstrument, 1, name},
                          {kx::kLoadScopeInstrument, 2, name},
                          {kx::kLoadScopeFile, 0, "not-there.orb"}};
    Bytes out;
    const auto put = [&](WORD code, const tagFileInfo& record, const std::uint8_t* bitmap) {
        std::uint8_t c[4];
        PutU32(c, code);
        out.insert(out.end(), c, c + 4);
        const auto* r = reinterpret_cast<const std::uint8_t*>(&record);
        out.insert(out.end(), r, r + sizeof record);
        out.insert(out.end(), bitmap, bitmap + kBitmap);
    };
    for (const Case& c : cases) {
        std::memset(p, 0, kRequest + 2 * kBitmap);
        tagFileInfo mine{};
        mine.recordSize = 48 + kBitmap;
        mine.instrumentIndex = c.index;
        mine.bitmapRef = address + kRequest;
        const tagFileInfo asked = mine;
        RlcLoadingRequirements direct{c.name.c_str(), &mine, c.scope};
        put(::GetRiverlinkControl(RLC_GET_LOADING_REQUIREMENTS, 0, &direct), mine, mineBitmap);

        kx::KxLoadReqCommand request{};
        const std::string whole = args.at(0) + "/" + c.name;
        CHECK_OR(whole.size() < sizeof request.path, 5, "path too long");
        std::memcpy(request.path, whole.c_str(), whole.size());
        request.info = asked;
        request.scope = c.scope;
        request.bitmapRef = address + kRequest + kBitmap;
        request.bitmapBytes = kBitmap;
        std::memcpy(p, &request, sizeof request);
        const WORD theirs = CKxRequest(block).Send(kx::KXCMD_LOADING_REQUIREMENTS, address, 0);
        tagFileInfo answer;
        std::memcpy(&answer, p + offsetof(kx::KxLoadReqCommand, info), sizeof answer);
        put(theirs, answer, theirBitmap);
    }
    CKxRequest::FreePayload(p);
    rt::WriteBytes(args.at(2), out);
    return 0;
}

// args: the folder of an Orb file, its name (upgraded from that folder by its relative name).
ORBI_TEST_CHILD(ctl_upgrade)
{
    CHECK_OR(::chdir(args.at(0).c_str()) == 0, 5, "no folder %s", args.at(0).c_str());
    CKXFile file(args.at(1).c_str());
    CHECK_OR(file.DoesFileNeedUpgrade(), 2, "version %x needs no upgrade", unsigned(file.GetVersionMS()));
    CHECK_OR(file.UpgradeFile(0, 0) == 1, 3, "the upgrade failed");
    CHECK_OR(file.GetVersionMS() == kOrbVersion2, 4, "version %x after the upgrade", unsigned(file.GetVersionMS()));
    return 0;
}

// args: an Orb file, the output file. Requests written byte by byte into a payload of the
// arena and sent as they are; each refused one must answer 0x15. The last, sound one writes
// its answer (record and bitmap) to the output file.
ORBI_TEST_CHILD(ctl_bad_requirements)
{
    kx::tagKXGlobal_Objs* block = KxBindBlock();
    CHECK_OR(block, 2, "no engine");
    constexpr std::uint32_t kRequest = 320, kBitmap = 2;  // 12 pool waves: 2 bitmap bytes
    auto* p = static_cast<std::uint8_t*>(KxAllocSharedPayload(kRequest + kBitmap));
    CHECK_OR(p, 3, "no payload");
    const DWORD address = KxPayloadAddress(p);
    const std::string& path = args.at(0);
    // A sound request for instrument 1: path at +0, instrument index at +296, scope at +308,
    // bitmap reference at +312 and size at +316.
    const auto sound = [&] {
        std::memset(p, 0, kRequest + kBitmap);
        std::memcpy(p, path.c_str(), path.size() + 1);
        PutU32(p + 260, 48 + kBitmap);
        PutU32(p + 260 + 36, 1);
        PutU32(p + 308, kx::kLoadScopeInstrument);
        PutU32(p + 312, address + kRequest);
        PutU32(p + 316, kBitmap);
    };
    struct Case {
        const char* name;
        std::function<void()> spoil;
        DWORD pointer;
    };
    const Case cases[] = {
        {"path not terminated", [&] { std::memset(p, 'a', 260); }, address},
        {"empty path", [&] { p[0] = 0; }, address},
        {"scope 3", [&] { PutU32(p + 308, 3); }, address},
        {"bitmap past the payload", [&] { PutU32(p + 316, 4096); }, address},
        {"bitmap over the request", [&] { PutU32(p + 312, address + 8); }, address},
        {"bitmap too short for the file", [&] { PutU32(p + 316, 1); }, address},
        {"bitmap outside the arena", [&] { PutU32(p + 312, 0xFFFFFF00u); }, address},
        {"request outside the arena", [] {}, 0xFFFFFF00u},
        {"request in the arena's first page", [] {}, 16},
        {"request running past its payload", [] {}, address + kRequest - 4},
    };
    CKxRequest request(block);
    for (const Case& c : cases) {
        sound();
        c.spoil();
        const WORD answer = request.Send(kx::KXCMD_LOADING_REQUIREMENTS, c.pointer, 0);
        CHECK_OR(answer == kBadArgument, 4, "%s: answered 0x%x", c.name, unsigned(answer));
    }
    sound();
    const WORD answer = request.Send(kx::KXCMD_LOADING_REQUIREMENTS, address, 0);
    CHECK_OR(answer == 0, 5, "the sound request answered 0x%x", unsigned(answer));
    rt::WriteBytes(args.at(1), Bytes(p + 260, p + 260 + 48));
    std::ofstream(args.at(1), std::ios::app | std::ios::binary)
        .write(reinterpret_cast<const char*>(p + kRequest), kBitmap);
    CKxRequest::FreePayload(p);
    return 0;
}

class LoadingRequirementsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rt::WriteOrbFile(Plan(), orb));
        const Bytes b = rt::ReadBytes(orb);
        einf = TopChunk(b, "einf");
        ASSERT_EQ(GetU32(TopChunk(b, "ptbl").data() + 4), 12u);
        ASSERT_EQ(einf.size(), 4u * kEntry);
        const std::string card = rt::ScratchPath("card");
        std::filesystem::create_directories(card);
        ASSERT_TRUE(server.Start({.wavFile = card + "/out.wav"})) << server.Output();
    }
    void TearDown() override { EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output(); }

    // The stored entry of instrument i (-1: the whole file), record and bitmap.
    Bytes Entry(int i) const
    {
        const std::size_t at = std::size_t(i + 1) * kEntry;
        return Bytes(einf.begin() + long(at), einf.begin() + long(at + kEntry));
    }

    static constexpr std::size_t kEntry = 48 + 2;
    const std::string orb = rt::ScratchPath("reqs.orb");
    Bytes einf;
    rt::MsgpumpServer server;
};

TEST_F(LoadingRequirementsEndToEnd, AClientGetsTheRecordsTheFileStores)
{
    for (const int instrument : {0, 2}) {
        SCOPED_TRACE(instrument);
        const std::string out = rt::ScratchPath("reqs.out");
        ASSERT_EQ(rt::RunChild("ctl_requirements", {orb, out, std::to_string(instrument)}), 0) << server.Output();
        const Bytes got = rt::ReadBytes(out);
        ASSERT_EQ(got.size(), 2 * kEntry);
        // The computation names the whole file by index 0xFFFFFFFF; the file stores 0 there.
        Bytes whole = Entry(-1);
        PutU32(&whole[36], kx::kFileInfoWholeFile);
        EXPECT_EQ(Bytes(got.begin(), got.begin() + kEntry), whole);
        EXPECT_EQ(Bytes(got.begin() + kEntry, got.end()), Entry(instrument));
        // Not a figure of zeros: the instrument uses waves, regions and memory.
        EXPECT_GT(GetU32(&got[kEntry + 16]), 0u);
        EXPECT_GT(GetU32(&got[kEntry + 32]), 0u);
        EXPECT_NE(got[kEntry + 48] | got[kEntry + 49], 0);
    }
}

// The link library's control in a client process reads the file itself, by this process's
// path, and answers what the server answers for the same file.
TEST_F(LoadingRequirementsEndToEnd, TheControlInAClientAnswersWhatTheServerAnswers)
{
    const std::string out = rt::ScratchPath("control.out");
    ASSERT_EQ(rt::RunChild("ctl_control_requirements", {rt::ScratchDir(), "reqs.orb", out}), 0) << server.Output();
    const Bytes got = rt::ReadBytes(out);
    constexpr std::size_t kAnswer = 4 + kEntry;
    const char* cases[] = {"the whole file", "instrument 0", "instrument 1", "instrument 2", "a file not there"};
    ASSERT_EQ(got.size(), std::size(cases) * 2 * kAnswer);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i]);
        const auto at = got.begin() + long(i * 2 * kAnswer);
        const Bytes mine(at, at + long(kAnswer)), theirs(at + long(kAnswer), at + long(2 * kAnswer));
        EXPECT_EQ(mine, theirs);
        const bool there = i + 1 < std::size(cases);
        EXPECT_EQ(GetU32(mine.data()), there ? 0u : 0x1001u);
        if (there) {
            EXPECT_GT(GetU32(&mine[4 + 32]), 0u) << "no memory asked for";
        }
    }
    EXPECT_TRUE(server.Running());
}

TEST_F(LoadingRequirementsEndToEnd, AClientUpgradesAVersionOneFile)
{
    // Made to look like version 1.0: no loading requirements, no fingerprints.
    Bytes b = rt::ReadBytes(orb);
    for (const char* id : {"einf", "3crc"}) {
        std::size_t at = 0;
        ASSERT_FALSE(TopChunk(b, id, &at).empty()) << id;
        std::memcpy(&b[at], "JUNK", 4);
    }
    std::size_t vers = 0;
    ASSERT_FALSE(TopChunk(b, "vers", &vers).empty());
    PutU32(&b[vers + 8], 0x10000);
    rt::WriteBytes(orb, b);

    ASSERT_EQ(rt::RunChild("ctl_upgrade", {rt::ScratchDir(), "reqs.orb"}), 0) << server.Output();
    const Bytes upgraded = rt::ReadBytes(orb);
    EXPECT_EQ(GetU32(TopChunk(upgraded, "vers").data()), kOrbVersion2);
    EXPECT_EQ(TopChunk(upgraded, "einf"), einf);
    EXPECT_FALSE(TopChunk(upgraded, "3crc").empty());
    CVoxFile check;
    EXPECT_TRUE(check.Load(orb.c_str(), nullptr, nullptr));
}

TEST_F(LoadingRequirementsEndToEnd, RequestsThatAreNotSoundAreRefusedAndTheServerGoesOn)
{
    const std::string out = rt::ScratchPath("bad.out");
    ASSERT_EQ(rt::RunChild("ctl_bad_requirements", {orb, out}), 0) << server.Output();
    EXPECT_EQ(rt::ReadBytes(out), Entry(1));
    EXPECT_TRUE(server.Running());
}

}  // namespace
