// The pages' state through a real performance file: saved, changed, loaded back exactly; a
// load that replaces the label record the surface shows leaves the surface on the new one.
#include <gtest/gtest.h>

#include <functional>

#include "host/core/perf/perf_engine.h"
#include "host/core/perf/perf_file.h"
#include "host/core/ui/rules/status_rules.h"
#include "host/core/ui/rules/tests/fake_status_engine.h"
#include "host/ports/midimix/control_surface.h"
#include "host/ports/midimix/midi_mixer.h"
#include "host/ports/midimix/page_sections.h"
#include "host/ports/midimix/tests/fake_engine.h"
#include "platform/base/base.h"

using namespace orbi;
using namespace orbi::host;
using namespace orbi::host::midimix;
using namespace orbi::host::midimix::testing;

namespace {

// The engine side of the file: no engine host (the instruments are left out), the pages'
// fader label list.
class LabelsOnly : public perf::CPerfEngine {
public:
    explicit LabelsOnly(CFaderLabelList& labels) : m_labels(labels) {}
    bool IsPresent() const override { return false; }
    int TargetChannel() const override { return target; }
    bool LoadedInstruments(std::vector<perf::PerfLoadedInstrument>& out) override
    {
        out.clear();
        return false;
    }
    bool Answering() override { return false; }
    int FindInstrumentInFile(const std::string&, const GUID&) override { return -1; }
    void QueueInstrumentLoad(const std::string&, int, int, int, int, int) override {}
    bool GetPortLinkage(BYTE[4]) override { return false; }
    bool SetPortLinkage(const BYTE[4]) override { return false; }
    bool GetControllerTable(int, std::uint8_t[2048]) override { return false; }
    bool SetControllerTable(int, const std::uint8_t[2048], int) override { return false; }
    bool GetMixerState(void*, DWORD*) override { return false; }
    bool SetMixerState(const void*, DWORD) override { return false; }
    std::vector<perf::PerfMixerEffect> MixerEffects() override { return {}; }
    CFaderLabelList* FaderLabels() override { return &m_labels; }
    int target = -1;

private:
    CFaderLabelList& m_labels;
};

class OkPrompt : public CPromptSeam {
public:
    int Ask(const HostPrompt&) override { return IDOK; }
};

}  // namespace

TEST(PagesInAPerformance, AssignmentsUserRowsAndLabelsComeBackExactly)
{
    RecordingEngine engine;
    DocumentSpy document;
    engine.instruments[0] = {MakeGuid(5), "Lead", {}};
    CMidiMixerLogic mixer0(0, &engine, nullptr), mixer1(1, &engine, nullptr);
    CControlSurfaceLogic surface0(0, &engine, nullptr), surface2(2, &engine, nullptr);
    mixer0.Assign(kFader, 15, 11);
    mixer1.Assign(kUpperSlider, 4, 64);
    mixer1.Assign(kLowerSlider, 0, 122);
    surface0.SelectChannel(0);
    surface0.Bind(3, 7);
    surface2.SelectChannel(9);
    surface2.Bind(15, 120);
    for (char c : std::string("Lead\rVox"))
        surface0.OnChar(c);
    ASSERT_EQ(surface0.Label(0), "Lead\nVox");

    LabelsOnly side(engine.labels);
    OkPrompt prompt;
    perf::PerfProviders providers;
    providers.midiMixers = &MidiMixerSections();
    providers.controlSurfaces = &ControlSurfaceSections();
    const std::string path = PathJoin(HomeDirectory(), "pages.zrp");
    {
        perf::CPerformanceFile file(side, providers, &prompt);
        ASSERT_TRUE(file.Save(path));
    }

    // Everything changed before the load.
    mixer0.OnNotify(1, -1);
    mixer1.OnNotify(1, -1);
    surface0.Bind(3, 1);
    surface2.OnNotify(1, -1);
    surface0.OnChar('\b');
    surface0.OnChar('\b');
    ASSERT_EQ(surface0.Label(0), "Lead\nV");

    {
        perf::CPerformanceFile file(side, providers, &prompt);
        file.Load(path);
    }
    EXPECT_EQ(mixer0.Control(15, kFader).row, 11);
    EXPECT_EQ(mixer0.Control(15, kFader).cell, 11 * 16 + 15);
    EXPECT_EQ(mixer1.Control(4, kUpperSlider).row, 64);
    EXPECT_EQ(mixer1.Control(0, kLowerSlider).row, 122);
    EXPECT_EQ(mixer1.Control(0, kFader).row, 7);
    for (int s = 0; s < 16; ++s) {
        for (int kind = kFader; kind <= kLowerSlider; ++kind) {
            if (s == 15 && kind == kFader)
                continue;
            EXPECT_EQ(mixer0.Control(s, kind).row, kind == kFader ? 7 : kind == kUpperSlider ? 121 : 10);
        }
    }
    EXPECT_EQ(surface0.Fader(3).bound[0], 7);
    EXPECT_EQ(surface0.Fader(3).user[0], 7);
    EXPECT_EQ(surface2.Fader(15).bound[9], 120);
    EXPECT_EQ(surface2.Fader(15).cell[9], 120 * 16 + 9);
    EXPECT_EQ(surface2.Fader(15).bound[8], 95);

    // The label record the surface showed was replaced by the file's: the surface shows the
    // new one and types into it (the old one is gone: ASan would catch a use).
    EXPECT_EQ(engine.labels.GetCount(), 1);
    EXPECT_NE(surface0.Labels(), nullptr);
    EXPECT_EQ(surface0.Label(0), "Lead\nVox");
    surface0.OnChar('!');
    EXPECT_EQ(surface0.Label(0), "Lead\nVox!");
    surface0.Invalidate();
    RecordingPainter painter;
    surface0.Paint(painter, 912, 300);
    const auto texts = painter.Texts(surface0.Fader(0).textLabel);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1].text, "Vox!");
    EXPECT_TRUE(engine.sent.empty());
}

// Every change the user makes to a value the performance keeps marks the document: the MIDI
// mixer's three controls (drag and keys), its controller rows and routing, the control
// surface's faders (drag and keys), bindings and labels, and a port linked or unlinked in
// the status pane. Mute is not kept and is left out.
TEST(PerformanceMarks, EachChangeToAKeptValueMarksTheDocument)
{
    RecordingEngine engine;
    BeepHost host;
    engine.instruments[0] = {GUID{7, 0, 0, {}}, "Sine", {}};
    CMidiMixerLogic mixer(0, &engine, &host);
    CControlSurfaceLogic surface(0, &engine, &host);
    surface.OnNotify(16, -1);  // the channel's label record
    orbi::host::testing::FakeStatusEngine status;
    orbi::host::CStatusPaneState pane(&status);
    mixer.OnSize(912, 400, false);
    surface.OnSize(912, 400, false);
    // A press on the thumb, a move 30 pixels up.
    const auto drag = [](auto& page, Rect thumb) {
        const int x = (thumb.left + thumb.right) / 2, y = (thumb.top + thumb.bottom) / 2;
        page.OnButtonDown(x, y);
        page.OnMouseMove(x, y - 30, false);
    };
    const auto clickLight = [&](int port) {
        const orbi::host::KitPoint p{10 + port * 19 + 5, 90};
        pane.Press(p);
        pane.Release(p);
    };
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"mixer fader dragged", [&] { drag(mixer, mixer.FaderThumb(0)); mixer.OnButtonUp(0, 0); }},
        {"mixer fader Up", [&] { mixer.OnKey(PageKey::Up, false, false); }},
        {"mixer fader End", [&] { mixer.OnKey(PageKey::End, false, false); }},
        {"mixer lower slider Right", [&] { mixer.OnKey(PageKey::Right, false, false); }},
        {"mixer upper slider keypad minus", [&] { mixer.OnKey(PageKey::KeypadMinus, false, false); }},
        {"mixer upper slider Page Up", [&] { mixer.OnKey(PageKey::PageUp, false, true); }},
        {"mixer controller row", [&] { mixer.Assign(kFader, 3, 11); }},
        {"mixer routing", [&] { mixer.Assign(kRouting, 3, 2); }},
        {"surface fader dragged", [&] { drag(surface, surface.Thumb(0)); surface.OnButtonUp(); }},
        {"surface fader Up", [&] { surface.OnKey(PageKey::Up, false); }},
        {"surface fader Home", [&] { surface.OnKey(PageKey::Home, false); }},
        {"surface binding", [&] { surface.Bind(1, 7); }},
        {"surface label", [&] { surface.OnChar('F'); }},
        {"port 3 linked", [&] { clickLight(2); }},
        {"port 3 unlinked", [&] { clickLight(2); }},
    };
    for (const Case& c : cases) {
        DocumentSpy document;
        c.change();
        EXPECT_TRUE(document.modified) << c.what;
    }
    EXPECT_EQ(status.linkage[2], 4) << "the second click did not unlink port 3";
}
