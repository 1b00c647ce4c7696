// The CD-ROM drive list over the hardware layer's ASPI entry points, with scripted drives
// behind its pass-through seam; and over a library whose requests stay pending.
#include "host/core/cdrom_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <vector>

#include "host/core/util/settings.h"
#include "hwlayer/aspi.h"
#include "platform/registry/registry.h"
#include "shared/boot_diag_log.h"
#include "testing/build_paths.h"
#include "testing/scsi_script.h"

namespace {

using orbi::testing::scsi::At;
using orbi::testing::scsi::Kind;
using orbi::testing::scsi::Script;
using orbi::testing::scsi::ScriptDrives;

constexpr char kNoAspiText[] =
    "No ASPI for WIN32 support detected.\n\n"
    "Select 'NO'  if you do not want to see this message again\n"
    "Select 'YES' if you would  like to see this message again\n";

// Packs a drive's place into one int: letter in bits 24-31, adapter in 16-23, LUN in 8-15, target
// in 0-7. Address('E', 0, 0, 1) is 0x45000001. ASCII letters stay below 0x80, so a packed address
// is positive and cannot be mistaken for the -1 of a drive that is not found.
int Address(char letter, int adapter, int lun, int target) { return letter << 24 | adapter << 16 | lun << 8 | target; }

std::string Setting(const std::string& name) { return orbi::host::ReadSettingString(name, "<none>"); }
// A failed ASSERT_TRUE here returns from this helper only; the calling test is marked failed but
// runs on.
void SetSetting(const std::string& name, const std::string& text) { ASSERT_TRUE(orbi::host::WriteSettingString(name, text)); }

// The breadcrumbs written so far, without the hardware layer's own ("?:MapAspi(...").
std::vector<std::string> LayerSteps()
{
    std::vector<std::string> steps;
    // Diag_Index is read as the number of steps, stored under Diag_Step000 upwards; without the
    // key it is 0 and the result is empty.
    const DWORD n = orbi::reg::ReadDword(HKEY_CURRENT_USER, kBootDiagCurrentKey, "Diag_Index", 0);
    for (DWORD i = 0; i < n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Diag_Step%03u", static_cast<unsigned>(i));
        const std::string step = orbi::reg::ReadString(HKEY_CURRENT_USER, kBootDiagCurrentKey, name, "");
        // The hardware layer's steps carry one varying character before ":MapAspi(", hence
        // position 1. A step with that text elsewhere, or without it, is kept.
        if (step.find(":MapAspi(") != 1)
            steps.push_back(step);
    }
    return steps;
}

// Gives each test cleared settings, a prompt handler that records requests and replies with
// `answer`, and three scripted drives. A test may change `script`, `answer` or a setting before it
// makes its layer.
class CdromLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings outlive a test, so a stored override or warning answer would otherwise decide
        // the next one.
        RegDeleteTree(HKEY_CURRENT_USER, "Software\\Corvane");
        m_previous = orbi::SetPromptHandler([this](const orbi::PromptRequest& r) {
            prompts.push_back(r);
            return answer;
        });
        // E and G are CD-ROM drives on two adapters; F is removable.
        script.drives = {{'E', Kind::CdRom, At(0, 1, 0), true, "PIONEER", "DVD-RW  DVR-118L", "1.21"},
                         {'F', Kind::Removable, At(0, 2, 0)},
                         {'G', Kind::CdRom, At(1, 0, 0), true, "ORBI", "SCRIPTED CD", "7"}};
        SetAspiDrives(std::make_unique<ScriptDrives>(script));
    }
    void TearDown() override
    {
        // The scripted drives and the prompt handler both use members of this fixture, so both are
        // taken out before it is destroyed.
        SetAspiDrives(nullptr);
        orbi::SetPromptHandler(m_previous);
    }

    Script script;
    std::vector<orbi::PromptRequest> prompts;
    int answer = IDNO;

private:
    orbi::PromptHandler m_previous;
};

// Vendor, product and revision padded to 8, 16 and 4 characters and joined, each space turned into
// an underscore: "ORBI" gives "ORBI____" and "7" gives "7___".
constexpr char kNameE[] = "PIONEER_DVD-RW__DVR-118L1.21";
constexpr char kNameG[] = "ORBI____SCRIPTED_CD_____7___";

TEST_F(CdromLayer, DrivesAreFoundNamedAndAnsweredForEitherCase)
{
    {
        // The block ends the layer's life before the opened and closed counts are compared.
        AspiCdromLayer layer;
        EXPECT_EQ(layer.GetL4D('E'), Address('E', 0, 0, 1));
        EXPECT_EQ(layer.GetL4D('e'), layer.GetL4D('E'));
        EXPECT_EQ(layer.GetL4D('g'), Address('G', 1, 0, 0));
        // F exists but is removable, so it is as unknown as a letter without a device; '#', '*',
        // '?' and the null character must not act as wildcards.
        for (char other : {'F', 'f', 'D', 'C', 'Z', '#', '*', '?', '\0'})
            EXPECT_EQ(layer.GetL4D(other), -1) << "'" << other << "'";

        ASSERT_EQ(layer.Drives().size(), 2u);
        const CdDriveEntry& e = layer.Drives()[0];
        EXPECT_STREQ(e.vendor, "PIONEER ");
        EXPECT_STREQ(e.product, "DVD-RW  DVR-118L");
        EXPECT_STREQ(e.revision, "1.21");
        EXPECT_STREQ(e.name, kNameE);
        EXPECT_STREQ(layer.Drives()[1].name, kNameG);
        // F is asked too, since only its answer shows that it is no CD-ROM; the many lookups above
        // add no requests.
        EXPECT_EQ(script.requests, 3) << "one INQUIRY per device, the list made once";
        // 0x12 is the SCSI INQUIRY opcode and byte 4 its allocation length, which has to agree
        // with the buffer length passed along.
        EXPECT_EQ(script.last.cdb[0], 0x12);
        EXPECT_EQ(script.last.cdb[4], 96);
        EXPECT_EQ(script.last.dataLength, 96u);
        EXPECT_EQ(script.last.direction, orbi::scsi::Direction::In);
        EXPECT_TRUE(prompts.empty());
    }
    EXPECT_EQ(script.closed.load(), script.opened.load()) << "the drives the list opened are released with it";

    // Each drive found without an override gets the template.
    const std::string all = std::string(" E010:") + kNameE + "; G001:" + kNameG + ";";
    // The template is "info:", the drive's own entry, then the entries of all drives found. The
    // digits after the letter are LUN, target and adapter, so E010 is target 1 on adapter 0.
    EXPECT_EQ(Setting("CompMgr_CdDrv_E"), std::string("info:E010:") + kNameE + ";" + all);
    EXPECT_EQ(Setting("CompMgr_CdDrv_G"), std::string("info:G001:") + kNameG + ";" + all);
    EXPECT_EQ(Setting("CompMgr_CdDrv_F"), "<none>");
}

TEST_F(CdromLayer, AnOverrideRemapsTheDriveAndOtherTextsAreIgnored)
{
    struct Case {
        const char* text;
        char ask;
        int want;
        bool eStays;  // E answers as found
    };
    // An override needs lowercase "ovrd:", a letter in either case and three digits; text after
    // them is ignored. "ovrd:h123" reads as LUN 1, target 2, adapter 3. Two digits, a non-letter,
    // a non-digit or another prefix leave the drive as found.
    const Case cases[] = {
        {"ovrd:F003", 'F', Address('F', 3, 0, 0), false},
        {"ovrd:h123", 'H', Address('H', 3, 1, 2), false},
        {"ovrd:F003 (the old drive)", 'F', Address('F', 3, 0, 0), false},
        {"info:E010:whatever;", 'E', Address('E', 0, 0, 1), true},
        {"ovrd:F03", 'F', -1, true},
        {"ovrd:#003", '#', -1, true},
        {"ovrd:Fx03", 'F', -1, true},
        {"OVRD:F003", 'F', -1, true},
    };
    for (const Case& c : cases) {
        SetSetting("CompMgr_CdDrv_E", c.text);
        // Made after the setting is stored, and anew for each case, because a layer builds its
        // list only once.
        AspiCdromLayer layer;
        EXPECT_EQ(layer.GetL4D(c.ask), c.want) << c.text;
        // A remapped drive gives up its old letter, so E is then not found.
        EXPECT_EQ(layer.GetL4D('E'), c.eStays ? Address('E', 0, 0, 1) : -1) << c.text;
        EXPECT_EQ(layer.GetL4D('G'), Address('G', 1, 0, 0)) << c.text;
        EXPECT_EQ(Setting("CompMgr_CdDrv_E"), c.text) << "never rewritten";
    }
}

TEST_F(CdromLayer, WithoutAspiTheWarningAsksUnlessTheUserSaidNo)
{
    script.drives.clear();
    SetAspiDrives(std::make_unique<ScriptDrives>(script));
    ASSERT_EQ(GetASPI32SupportInfo(), kAspiNoAdapter);

    SetSetting("WarnOnNoCD", "NO");
    {
        AspiCdromLayer layer;
        EXPECT_EQ(layer.GetL4D('E'), -1);
        // The second lookup shows that a failed listing stays silent too.
        EXPECT_EQ(layer.GetL4D('E'), -1);
    }
    EXPECT_TRUE(prompts.empty()) << "no message";
    EXPECT_EQ(Setting("WarnOnNoCD"), "NO");

    // Empty or "YES": asked once per list, and the answer stored.
    struct Case {
        const char* stored;
        int answer;
        const char* after;
    };
    // The last case leaves both the stored "NO" and `answer` at IDNO; the part after the loop
    // clears the first and relies on the second.
    for (const Case& c : {Case{"", IDYES, "YES"}, Case{"YES", IDYES, "YES"}, Case{"YES", IDNO, "NO"}}) {
        SetSetting("WarnOnNoCD", c.stored);
        answer = c.answer;
        prompts.clear();
        AspiCdromLayer layer;
        EXPECT_EQ(layer.GetL4D('E'), -1);
        EXPECT_EQ(layer.GetL4D('F'), -1);
        ASSERT_EQ(prompts.size(), 1u) << '"' << c.stored << '"';
        EXPECT_EQ(prompts[0].text, kNoAspiText);
        EXPECT_EQ(prompts[0].caption, "Error - Orbihost");
        EXPECT_EQ(prompts[0].style, MB_ICONWARNING | MB_YESNO);
        EXPECT_EQ(Setting("WarnOnNoCD"), c.after);
    }

    // A library that is not there is no ASPI either.
    RegDeleteTree(HKEY_CURRENT_USER, "Software\\Corvane");
    // With a CD-ROM drive scripted, the warning can only come from the library that fails to load.
    script.drives = {{'E', Kind::CdRom, At(0, 1, 0)}};
    SetAspiDrives(std::make_unique<ScriptDrives>(script));
    prompts.clear();
    AspiCdromLayer missing("libNoSuchAspiLibrary.so");
    EXPECT_EQ(missing.GetL4D('E'), -1);
    EXPECT_EQ(prompts.size(), 1u);
    EXPECT_EQ(Setting("WarnOnNoCD"), "NO");
}

TEST_F(CdromLayer, EveryStepIsLoggedWhileCdRomDebugIsOn)
{
    ASSERT_TRUE(orbi::host::WriteSettingInt("CDRomDebug", 1));
    SetSetting("CompMgr_CdDrv_G", "something else");
    {
        AspiCdromLayer layer;
        EXPECT_EQ(layer.GetL4D('g'), Address('G', 1, 0, 0));
        EXPECT_EQ(layer.GetL4D('D'), -1);
    }
    const std::string info = std::string("info:E010:") + kNameE + "; E010:" + kNameE + "; G001:" + kNameG + ";";
    // The list is built and logged once, overrides included. A lookup then walks it in order and
    // stops at the match: 'g' passes E and ends at G, while 'D' passes both.
    const std::vector<std::string> expected = {
        "GetL4D: Getting CdDrvList...",
        std::string("SCSI Inquiry Found: Drive ") + kNameE + " (E,T1,L0,A0)",
        std::string("SCSI Inquiry Found: Drive ") + kNameG + " (G,T0,L0,A1)",
        "no override: " + info,
        "IGN override: something else",
        "GetL4D: noMatch: Drive E (T1,L0,A0)",
        "GetL4D: Drive G (T0,L0,A1)",
        "GetL4D: Done",
        "GetL4D: noMatch: Drive E (T1,L0,A0)",
        "GetL4D: noMatch: Drive G (T0,L0,A1)",
        "GetL4D: Done",
    };
    EXPECT_EQ(LayerSteps(), expected);

    // Leaves LayerSteps with the second layer's breadcrumbs alone.
    RegDeleteTree(HKEY_CURRENT_USER, kBootDiagCurrentKey);
    script.drives.clear();
    SetAspiDrives(std::make_unique<ScriptDrives>(script));
    // The stored "NO" suppresses the prompt, yet the step is still logged.
    SetSetting("WarnOnNoCD", "NO");
    {
        AspiCdromLayer layer;
        layer.GetL4D('E');
    }
    EXPECT_EQ(LayerSteps(), (std::vector<std::string>{"GetL4D: Getting CdDrvList...",
                                                      "<<<<No ASPI for WIN32 support detected>>>>", "GetL4D: Done"}));
}

// A request still pending when its time is up counts as no device; one that completes
// through its event is taken. Without ScsiInfo2DrvLet a drive has no letter and never
// answers.
TEST_F(CdromLayer, PendingRequestsAreWaitedForWithinTheTimeout)
{
    ASSERT_TRUE(orbi::host::WriteSettingInt("CdRom Timeout", 50));
    ASSERT_TRUE(orbi::host::WriteSettingInt("CDRomDebug", 1));
    // Opening the library here yields the same loaded image the layers use, so the exit counter is
    // theirs, and this handle keeps it readable after a layer has let the library go.
    void* fake = dlopen(FAKE_ASPI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(fake, nullptr) << dlerror();
    auto* exits = static_cast<int*>(dlsym(fake, "g_fakeAspiExits"));
    ASSERT_NE(exits, nullptr);
    {
        AspiCdromLayer unused(FAKE_ASPI_LIBRARY);
    }
    EXPECT_EQ(*exits, 0) << "nothing listed, nothing to release";
    {
        AspiCdromLayer layer(FAKE_ASPI_LIBRARY);
        EXPECT_EQ(layer.GetL4D('D'), -1);
        ASSERT_EQ(layer.Drives().size(), 1u);
        const CdDriveEntry& d = layer.Drives()[0];
        EXPECT_EQ(d.target, 1);
        EXPECT_EQ(d.letter, kCdDriveNoMapping);
        EXPECT_STREQ(d.name, "LATE____ANSWER__________0001");
        EXPECT_TRUE(prompts.empty());
    }
    // Only the layer that made a list calls the library's exit, once, when it is destroyed.
    EXPECT_EQ(*exits, 1);
    const std::vector<std::string> steps = LayerSteps();
    EXPECT_NE(std::find(steps.begin(), steps.end(), "GetL4D: Force Match of Drive D to BadDrv=#(T1,L0,A0)"), steps.end());
    // '#' takes the place of the missing letter in both the setting's name and the template.
    EXPECT_EQ(Setting("CompMgr_CdDrv_#"), "info:#010:LATE____ANSWER__________0001; #010:LATE____ANSWER__________0001;");
    dlclose(fake);
}

}  // namespace
