// The upgrader end to end: the message server Msgpump32 on the WAV-file card, and a client
// process that upgrades a folder of mixed files with CFileUpgrader and the engine control
// library's own conversion (the server computes each file's loading requirements). The 1.0
// files come out 2.0 with a requirements record per instrument and load into the engine.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "enginectl/kx_connection.h"
#include "enginectl/kx_file.h"
#include "enginectl/mport.h"
#include "host/core/strings/host_strings.h"
#include "host/core/upgrade/file_upgrader.h"
#include "host/core/upgrade/tests/old_orb.h"
#include "platform/ipc/ipc.h"
#include "testing/child.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/riff_bytes.h"

namespace {

using namespace orbi;
using namespace orbi::host;
namespace rt = orbi::testing;
namespace fs = std::filesystem;

// The progress window: the file bar is a real window id; texts and positions are kept.
class Window : public CUpgradeProgressSink {
public:
    std::unique_ptr<ipc::WindowEndpoint> bar = ipc::WindowEndpoint::Create();
    std::vector<std::string> paths;
    int position = -1;
    void Open(bool*) override {}
    void Close() override {}
    void SetText(int control, const std::string& text) override
    {
        if (control == kTextPath)
            paths.push_back(text);
    }
    void SetOverallRange(int) override {}
    void SetOverallPosition(int p) override { position = p; }
    HWND BarWindow(int) override { return bar ? bar->id() : 0; }
    bool Pump() override { return true; }
};

class Prompts : public CPromptSeam {
public:
    std::vector<std::string> shown;
    int Ask(const HostPrompt& p) override
    {
        shown.push_back(p.text);
        return IDOK;
    }
};

// The data of the file's top-level "einf" chunk; empty when it has none.
rt::Bytes Einf(const std::string& path)
{
    const rt::Bytes b = rt::ReadBytes(path);
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::uint32_t size = riff::GetU32(&b[at + 4]);
        if (std::memcmp(&b[at], "einf", 4) == 0 && at + 8 + size <= b.size())
            return rt::Bytes(b.begin() + static_cast<long>(at) + 8, b.begin() + static_cast<long>(at + 8 + size));
        at += 8 + size + (size & 1);
    }
    return {};
}

// args: the folder. Upgrades it, checks what came out, and loads the upgraded instruments.
ORBI_TEST_CHILD(upgrade_folder_client)
{
    const std::string folder = args.at(0);
    Window window;
    Prompts prompts;
    std::vector<std::string> refusals;
    SetPromptHandler([&](const PromptRequest& r) {
        refusals.push_back(r.text);
        return IDOK;
    });
    UpgradeSeams seams;
    seams.progress = &window;
    seams.prompt = &prompts;  // the default conversion
    CFileUpgrader upgrader(seams);
    CHECK_OR(upgrader.Upgrade(folder.c_str(), kUpgradeFolder, true), 2, "the folder was not found");
    CHECK_OR(refusals.empty(), 3, "a conversion was refused: %s", refusals[0].c_str());
    CHECK_OR(upgrader.Found() == 4 && upgrader.Converted() == 3 && upgrader.Failed() == 1, 4,
             "found %d, converted %d, failed %d", upgrader.Found(), upgrader.Converted(), upgrader.Failed());
    CHECK_OR(window.position == 4 && window.paths.size() == 4, 5, "position %d after %zu files", window.position,
             window.paths.size());
    CHECK_OR(prompts.shown.size() == 2 && prompts.shown[1] == FormatHostString(IDS_UPGRADE_DONE, 3), 6,
             "%zu boxes", prompts.shown.size());

    // Each 1.0 file is at 2.0 with one record per scope, each naming its instrument count.
    const struct {
        const char* name;
        std::uint32_t instruments;
    } upgraded[] = {{"one.orb", 1}, {"sub/three.orb", 3}};
    for (const auto& u : upgraded) {
        const std::string path = folder + "/" + u.name;
        {
            CKXFile file(path.c_str());
            CHECK_OR(file.GetVersionMS() == kxctl::kOrbVersion2, 7, "%s is at %x", u.name, unsigned(file.GetVersionMS()));
            CHECK_OR(file.GetSampleCount() == 3, 7, "%s has %u pool waves", u.name, unsigned(file.GetSampleCount()));
        }
        const rt::Bytes einf = Einf(path);
        const std::uint32_t record = 48 + 3 / 8 + 1;
        CHECK_OR(einf.size() == (u.instruments + 1) * record, 8, "%s: einf of %zu bytes", u.name, einf.size());
        for (std::uint32_t r = 0; r <= u.instruments; ++r) {
            const std::uint8_t* at = einf.data() + r * record;
            const std::uint32_t instruments = riff::GetU32(at + 12), regions = riff::GetU32(at + 16);
            CHECK_OR(riff::GetU32(at) == record && instruments == (r == 0 ? u.instruments : 1) &&
                         regions == 2 * instruments && riff::GetU32(at + 36) == (r == 0 ? 0 : r - 1) &&
                         riff::GetU32(at + 40) == 3 && at[48] != 0,
                     9, "%s record %u: %u instruments, %u regions", u.name, r, instruments, regions);
        }
    }
    // The bar's window was given each conversion's range.
    int ranges = 0;
    MSG m;
    while (window.bar && window.bar->Receive(&m))
        ranges += m.message == kxctl::WM_UPGRADE_SETRANGE;
    CHECK_OR(ranges == 2, 10, "%d ranges posted", ranges);

    // The upgraded instruments load, from their own requirements.
    CKx kx;
    CHECK_OR(kx.IsBound(), 11, "no engine");
    CHECK_OR(kx.DownloadInstrument(folder + "/one.orb", 0, 0), 12, "one.orb did not load: 0x%x",
             unsigned(kx.GetResult()));
    CHECK_OR(kx.DownloadInstrument(folder + "/sub/three.orb", 1, 2), 13, "three.orb did not load: 0x%x",
             unsigned(kx.GetResult()));
    std::string name;
    CMPort* port = kx.GetPort(0);
    CHECK_OR(port && port->GetInstrumentName(name, 1) && name == "Instrument 2", 14, "channel 1 holds \"%s\"",
             name.c_str());
    return 0;
}

TEST(UpgradeEndToEnd, AFolderOfMixedFilesIsUpgradedFromAClientAndLoads)
{
    const std::string folder = PathJoin(HomeDirectory(), "instruments");
    fs::create_directories(folder + "/sub");
    ASSERT_TRUE(host::testing::WriteOrb10(folder + "/one.orb", 1, 2, 3));
    ASSERT_TRUE(host::testing::WriteOrb10(folder + "/sub/three.orb", 3, 2, 3));
    ASSERT_TRUE(rt::WriteOrbFile(rt::BasicOrbPlan(1, 1, 1), folder + "/current.orb"));
    const rt::Bytes current = rt::ReadBytes(folder + "/current.orb");
    rt::WriteBytes(folder + "/broken.orb", {'R', 'I', 'F', 'F'});
    rt::WriteBytes(folder + "/notes.txt", {'n'});
    rt::WriteBytes(folder + "/sub/kept.orb.bak", {'b'});
    const std::string cardFolder = PathJoin(HomeDirectory(), "card");
    ASSERT_EQ(mkdir(cardFolder.c_str(), 0700), 0);

    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = PathJoin(cardFolder, "out.wav")})) << server.Output();
    EXPECT_EQ(rt::RunChild("upgrade_folder_client", {folder}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
    EXPECT_EQ(rt::ReadBytes(folder + "/current.orb"), current);
    EXPECT_EQ(rt::ReadBytes(folder + "/sub/kept.orb.bak"), rt::Bytes{'b'});
}

}  // namespace
