// TQE3.so as a host sees it without an engine: its entry points, the component's operations
// and the frame and view it makes, offscreen. Then the editor's window over an instance in plain
// memory: presets through the Save and Load dialogs and the chooser, the program pad's keys at
// its bounds, drags on the mixer and the contour, and the refresh ticks counted.
#include <dlfcn.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "enginectl/effects_plugin.h"
#include "host/core/comp/component.h"
#include "platform/base/base.h"
#include "plugins/effects/framework/tests/fx_window.h"
#include "plugins/effects/tqe3/tqe3_panes.h"
#include "plugins/effects/tqe3/tqe3_ui.h"
#include "shared/kxeffects.h"
#include "testing/build_paths.h"
#include "testing/component_host_double.h"
#include "testing/desktop_opener.h"
#include "testing/qt_modal.h"

namespace {

// The library and its entry points, loaded once.
struct Library {
    Library()
    {
        // RTLD_NOW resolves the library's undefined functions at load time, so a missing one shows
        // up here as a null handle and not later in the middle of a test.
        handle = ::dlopen(TQE3_LIBRARY, RTLD_NOW);
        if (handle) {
            get = reinterpret_cast<TLXGetComponentInterfaceProc>(::dlsym(handle, "TLXGetComponentInterface"));
            free = reinterpret_cast<TLXFreeComponentInterfaceProc>(::dlsym(handle, "TLXFreeComponentInterface"));
            unregister = reinterpret_cast<int (*)()>(::dlsym(handle, "DllUnregisterComponent"));
        }
    }
    void* handle = nullptr;
    TLXGetComponentInterfaceProc get = nullptr;
    TLXFreeComponentInterfaceProc free = nullptr;
    int (*unregister)() = nullptr;
};

Library& Lib()
{
    // Loaded at the first call and never closed, so the function addresses taken from the library
    // stay valid until the process ends.
    static Library lib;
    return lib;
}

// Swaps the prompt handler for one that records each message and gives the default answer, so a
// test can check what the user would be told and no dialog waits for a reply.
class Tqe3Ui : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(Lib().handle, nullptr) << ::dlerror();
        ASSERT_TRUE(Lib().get && Lib().free);
        // The handler captures this, so TearDown has to put the old one back before the fixture
        // and its prompts are destroyed.
        m_old = orbi::SetPromptHandler([this](const orbi::PromptRequest& r) {
            prompts.push_back(r.text);
            return orbi::PromptDefaultAnswer(r.style);
        });
    }
    void TearDown() override { orbi::SetPromptHandler(m_old); }
    std::vector<std::string> prompts;

private:
    orbi::PromptHandler m_old;
};

TEST_F(Tqe3Ui, EntryPointsServeOnlyTheEffectsCategory)
{
    for (int category : {0, int(kComponentWaveEditors), int(kComponentSampleConverters), int(kComponentSoftSynths)})
        EXPECT_EQ(Lib().get(category), nullptr) << category;
    // Freeing null has to be harmless; it is tried before any component exists.
    Lib().free(nullptr);
    auto* c = static_cast<CEffectEditorComponent*>(Lib().get(kComponentEffects));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetCaps(), 3);
    EXPECT_EQ(c->GetEffectId(), 258);
    EXPECT_TRUE(c->ShowPane(false));  // no frame yet
    EXPECT_TRUE(c->ShowPane(true));
    EXPECT_TRUE(c->ShowView(true));
    EXPECT_EQ(c->CreateView(nullptr), nullptr);
    char help[kComponentTextChars];
    // Success is shown by getting the same buffer back, which has to hold kComponentTextChars
    // characters; any other pointer stops the test before help is read.
    ASSERT_EQ(c->GetHelpFile(help), help);
    const std::string lib = orbi::CanonicalPath(TQE3_LIBRARY);
    EXPECT_EQ(std::string(help), orbi::PathJoin(orbi::PathFolder(lib), "tqe3.html"));
    Lib().free(c);
    EXPECT_EQ(Lib().unregister(), 1);
}

TEST_F(Tqe3Ui, OnePaneAndAttachingBeforeAndWithoutAnInstance)
{
    auto* c = static_cast<CEffectEditorComponent*>(Lib().get(kComponentEffects));
    // Built from two null pointers, this plugin plays an instance that exists but has no block to
    // show.
    CEffectsPlugin unbound(nullptr, nullptr);
    c->AttachEffect(nullptr);
    c->AttachEffect(&unbound);  // before the pane: only kept
    EXPECT_TRUE(prompts.empty());
    QWidget parent;
    parent.resize(740, 420);
    QWidget* pane = c->CreatePane(&parent);
    ASSERT_NE(pane, nullptr);
    // A second call has to hand back the first pane; a new one would leave two panes in the same
    // parent.
    EXPECT_EQ(c->CreatePane(&parent), pane);
    EXPECT_EQ(pane->objectName(), "TQE 3");
    EXPECT_EQ(pane->windowTitle(), "TQE Tap/Delay Editor");
    EXPECT_EQ(pane->geometry(), QRect(0, 0, 582, 407));
    QWidget* view = pane->findChild<QWidget*>("Corvane FX3");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->size(), QSize(582, 406));
    // The rectangles fill the view below a 30 pixel strip: the left pair runs 30 + 182 = 212 and
    // 212 + 194 = 406, the right pair 30 + 204 = 234 and 234 + 172 = 406, and 201 + 381 = 582 is
    // the full width.
    const struct {
        const char* name;
        QRect rect;
    } panes[] = {{"StereoDryMixer", {0, 212, 201, 194}},
                 {"FXContour", {201, 234, 381, 172}},
                 {"FXMidiControl", {192, 30, 390, 204}},
                 {"FXBlockChange", {0, 30, 192, 182}}};
    for (const auto& p : panes) {
        QWidget* w = view->findChild<QWidget*>(p.name);
        ASSERT_NE(w, nullptr) << p.name;
        EXPECT_EQ(w->geometry(), p.rect) << p.name;
    }
    // The unbound instance gives no block: told once, nothing bound.
    c->AttachEffect(&unbound);
    EXPECT_EQ(prompts, std::vector<std::string>{"Invalid Interface Pointer"});
    Lib().free(c);
}

TEST_F(Tqe3Ui, CloseHidesTheHostWindowOnlyWhenReleasedOnIt)
{
    auto* c = static_cast<CEffectEditorComponent*>(Lib().get(kComponentEffects));
    orbi::testing::NullComponentHost host;
    c->SetHost(&host);
    QWidget parent;
    parent.resize(740, 420);
    QWidget* view = c->CreatePane(&parent)->findChild<QWidget*>("Corvane FX3");
    ASSERT_NE(view, nullptr);
    parent.show();
    // The press lands on the Close button and the release well away from it, which has to cancel
    // the click.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(565, 16));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(500, 60));
    EXPECT_EQ(host.hides, 0);
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(565, 16));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(566, 17));
    EXPECT_EQ(host.hides, 1);
    Lib().free(c);
}

// Each editor's help button, clicked on the host's window, hands the document the build puts
// beside its library to the desktop's opener; with the document gone the user is told and
// nothing is opened.
TEST(EffectEditorHelp, EachEditorsHelpButtonOpensTheDocumentBesideItsLibrary)
{
    const struct {
        const char* library;
        const char* view;
        const char* title;
    } editors[] = {{TQE1_LIBRARY, "Corvane FX1", "<title>TQE Reverb Editor</title>"},
                   {TQE2_LIBRARY, "Corvane FX2", "<title>TQE Chorus Editor</title>"},
                   {TQE3_LIBRARY, "Corvane FX3", "<title>TQE Tap/Delay Editor</title>"}};
    for (const auto& e : editors) {
        SCOPED_TRACE(e.library);
        void* handle = ::dlopen(e.library, RTLD_NOW);
        ASSERT_NE(handle, nullptr) << ::dlerror();
        auto get = reinterpret_cast<TLXGetComponentInterfaceProc>(::dlsym(handle, "TLXGetComponentInterface"));
        auto release = reinterpret_cast<TLXFreeComponentInterfaceProc>(::dlsym(handle, "TLXFreeComponentInterface"));
        ASSERT_TRUE(get && release);
        auto* c = static_cast<CEffectEditorComponent*>(get(kComponentEffects));
        ASSERT_NE(c, nullptr);
        QWidget parent;
        parent.resize(740, 420);
        QWidget* view = c->CreatePane(&parent)->findChild<QWidget*>(e.view);
        ASSERT_NE(view, nullptr);
        parent.show();
        // The clicks below go to the native window, so it has to be on screen before they are
        // sent.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
        // The help button's place in the view, translated to the parent's coordinates because the
        // click is delivered to the window and Qt finds the child under it.
        const QPoint help = view->mapTo(&parent, QPoint(548, 16));

        char path[kComponentTextChars];
        ASSERT_EQ(c->GetHelpFile(path), path);
        const std::string document = path;
        std::ifstream in(document);
        // A missing document reads as an empty string, in which the title is not found, so the one
        // check below covers both presence and content.
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find(e.title), std::string::npos) << document;

        std::vector<std::string> prompts;
        // This test has no fixture, so it installs its own handler; the lambda refers to the local
        // prompts and must be replaced before that vector goes out of scope.
        const orbi::PromptHandler old = orbi::SetPromptHandler([&](const orbi::PromptRequest& r) {
            prompts.push_back(r.text);
            return orbi::PromptDefaultAnswer(r.style);
        });
        orbi::testing::DesktopOpenerDouble opener;
        QTest::mouseClick(parent.windowHandle(), Qt::LeftButton, {}, help);
        EXPECT_EQ(opener.WaitForOpened(1), std::vector<std::string>{document});
        EXPECT_TRUE(prompts.empty());

        const std::string away = document + ".away";
        ASSERT_EQ(std::rename(document.c_str(), away.c_str()), 0);
        QTest::mouseClick(parent.windowHandle(), Qt::LeftButton, {}, help);
        // The name is restored straight after the click, ahead of the checks, so a failed
        // assertion cannot leave the build tree without the document.
        std::rename(away.c_str(), document.c_str());
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_NE(prompts[0].find(document), std::string::npos);
        EXPECT_EQ(opener.Opened().size(), 1u);
        orbi::SetPromptHandler(old);
        release(c);
    }
}

// ---- the editor's window over a fake instance ----------------------------------------------

using orbi::fxed::test::ById;
using orbi::fxed::test::ClickRow;
using orbi::fxed::test::OpenDialog;
using Window = orbi::fxed::test::EditorWindow;
namespace kxfx = orbi::kxfx;

constexpr std::uint32_t kEffect = kxfx::kTapRegWetLevel, kDry = kxfx::kTapRegDryLevel;
// Tap 0 is the selected tap in a default record, so this is the register the feedback bar writes
// in these tests.
constexpr std::uint32_t kFeedback = kxfx::tapReg(0, kxfx::kTapFeedback);

// A press at `from`, one move to `to` with the button held, a release there.
void Drag(QWidget* w, QPoint from, QPoint to)
{
    QTest::mousePress(w, Qt::LeftButton, {}, from);
    // The move names no button of its own but lists the left one as held, the way Qt describes a
    // drag in progress; without that it would look like hovering.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(w->mapToGlobal(to)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(w, &move);
    QTest::mouseRelease(w, Qt::LeftButton, {}, to);
}

// The Input readout at each of its five steps is drawn whole inside its box.
TEST(Tqe3Window, InputReadoutIsWholeAtEveryStep)
{
    Window e(orbi::tqe3::Identity());
    QWidget* mixer = e.Pane(orbi::fxed::kPaneMixer);
    for (int code : orbi::fxed::kInputGainCodes) {
        // Written straight into the block, as an engine-side change would be; the tick is what
        // makes the view read it.
        e.block()[orbi::tqe3::blk::kInputGain] = static_cast<std::uint8_t>(code);
        e.view->TimerTick();
        const QRect text = orbi::fxed::test::TextPixels(mixer, orbi::fxed::test::kInputReadoutArt);
        ASSERT_FALSE(text.isEmpty()) << code;
        // The comparison is strict on both sides: text touching the first or last column of the
        // box may have been cut there, so at least one free column is required.
        EXPECT_GT(text.left(), orbi::fxed::test::kInputReadoutText.left()) << code;
        EXPECT_LT(text.right(), orbi::fxed::test::kInputReadoutText.right()) << code;
    }
}

TEST(Tqe3Window, PresetSavedByTheDialogComesBackIntoTheBlockByLoadAndChooser)
{
    Window e(orbi::tqe3::Identity());
    std::uint8_t* block = e.block();
    QWidget* mixer = e.Pane(orbi::fxed::kPaneMixer);
    QWidget* midi = e.Pane(orbi::fxed::kPaneMidiControl);
    const int feedbackY = orbi::tqe3::CFXMidiControl::BarArea(1).center().y();
    // Clicks the effect fader, the dry fader and the feedback bar, then reads the three registers
    // back from the block, so the result is what was really written.
    auto setValues = [&](int effectY, int dryY, int feedbackX) {
        QTest::mouseClick(mixer, Qt::LeftButton, {}, QPoint(98, effectY));
        QTest::mouseClick(mixer, Qt::LeftButton, {}, QPoint(154, dryY));
        QTest::mouseClick(midi, Qt::LeftButton, {}, QPoint(feedbackX, feedbackY));
        return std::array<int, 3>{block[kEffect], block[kDry], block[kFeedback]};
    };
    auto values = [&] { return std::array<int, 3>{block[kEffect], block[kDry], block[kFeedback]}; };
    const auto saved = setValues(70, 120, 300);
    // The fader numbers agree with 127 (155 - y) / 90 rounded: 119.9 at y 70 and 49.4 at y 120.
    // The feedback click lies 60 pixels past 240 on a travel of 109, and 60 * 127 / 109 is 69.9.
    ASSERT_EQ(saved, (std::array<int, 3>{120, 49, 70}));

    // Save: the top bar's Save button, a name typed into dialog 176, OK.
    ASSERT_TRUE(orbi::fxed::test::SaveThroughDialog(e.view, "Slap Back"));
    // rfind with start 0 is a prefix test, so padding after the typed text does not matter.
    EXPECT_EQ(e.view->state().ProgramName().rfind("Slap Back", 0), 0u) << e.view->state().ProgramName();

    // Load: other values first, then the Load button, the row in dialog 177, OK.
    const auto other = setValues(160, 70, 240);
    // If the values were already the saved ones, a Load that did nothing would pass.
    ASSERT_NE(other, saved);
    std::string row;
    // The first function opens the dialog and is held up until it closes, so the second has to
    // work the dialog while that call is waiting.
    orbi::testing::WhileModal([&] { orbi::fxed::test::PressTopBar(e.view, QPoint(403, 16)); },
                              [&] {
                                  QDialog* d = OpenDialog(177);
                                  if (!d)
                                      return false;
                                  auto* list = ById<QListWidget>(d, 1005);
                                  // The row is only noted here and checked after the dialog has
                                  // closed; any count but one leaves it empty and fails that
                                  // check.
                                  row = list->count() == 1 ? list->item(0)->text().toStdString() : "";
                                  ClickRow(list, 0);
                                  QTest::mouseClick(ById<QPushButton>(d, 1), Qt::LeftButton);
                                  return true;
                              });
    EXPECT_EQ(row.rfind("Slap Back", 0), 0u) << row;
    EXPECT_EQ(values(), saved);

    // The chooser: the 8 programs, then the user preset; choosing it writes its values and index 1.
    EXPECT_EQ(setValues(160, 70, 240), other);
    QTest::mouseClick(e.view, Qt::LeftButton, {}, QPoint(150, 18));
    QListWidget* chooser = e.view->chooser()->list();
    ASSERT_TRUE(chooser->isVisible());
    ASSERT_EQ(chooser->count(), 9);
    EXPECT_EQ(chooser->item(8)->text().toStdString().rfind("Slap Back", 0), 0u);
    ClickRow(chooser, 8);
    EXPECT_EQ(values(), saved);
    EXPECT_EQ(block[kxfx::kTapRegRow], 1);
}

// The pad by its arrows and, focused, by keys: arrows stop at their bounds, keys step within
// 0..127 (Page Up and Down by 8).
TEST(Tqe3Window, ProgramPadMovesTheProgramWithinItsBounds)
{
    using orbi::tqe3::CFXBlockChange;
    const QPoint up(110, 40), down(110, 88), right(135, 64), left(88, 64);
    // Arrow and key differ near the ends: from 119 the right arrow would need 119 + 8 = 127 and
    // stays put, while Page Up reaches 127; from 8 the left arrow stays at 8 and Page Down goes to
    // 0. Where a full step lands inside, as 118 to 126, both agree.
    const struct {
        int from;
        QPoint arrow;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int byArrow, byKey;
    } cases[] = {
        {126, up, Qt::Key_Up, {}, 127, 127},          {127, up, Qt::Key_Up, {}, 127, 127},
        {40, up, Qt::Key_Plus, Qt::KeypadModifier, 41, 41},
        {1, down, Qt::Key_Down, {}, 0, 0},            {0, down, Qt::Key_Minus, Qt::KeypadModifier, 0, 0},
        {118, right, Qt::Key_PageUp, {}, 126, 126},   {119, right, Qt::Key_PageUp, {}, 119, 127},
        {127, right, Qt::Key_PageUp, {}, 127, 127},   {9, left, Qt::Key_PageDown, {}, 1, 1},
        {8, left, Qt::Key_PageDown, {}, 8, 0},        {0, left, Qt::Key_PageDown, {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        Window e(orbi::tqe3::Identity());
        QWidget* pad = e.Pane(orbi::fxed::kPaneBlockChange);
        std::uint8_t& index = e.block()[kxfx::kTapRegRow];
        index = std::uint8_t(c.from);
        QTest::mouseClick(pad, Qt::LeftButton, {}, c.arrow);
        EXPECT_EQ(index, c.byArrow);
        index = std::uint8_t(c.from);
        // The up arrow is given the focus for every key in the table, Page Down included; which
        // arrow has it does not decide the direction.
        e.Pane(orbi::fxed::kPaneBlockChange)->SetFocusControl(CFXBlockChange::kUp);
        QTest::keyClick(pad, c.key, c.mods);
        EXPECT_EQ(index, c.byKey);
        // Past the built-in programs the name is just the number: 126 gives "(126)".
        EXPECT_EQ(e.view->state().ProgramName(), orbi::tqe3::Spec().BuiltinName(c.byKey));
    }
}

// Thumbs grabbed 5 pixels (faders) or 10 pixels (bands) below their tops at value 0 and dragged:
// a fader gives 127 (150 - y) / 90, a band 127 (138 - y) / 107, rounded, within 0..127.
TEST(Tqe3Window, DragsOnTheMixerAndContourWriteTheBlockByTheirLaw)
{
    const struct {
        orbi::fxed::FxPane pane;
        int x, grabY;
        std::uint32_t reg;
    } thumbs[] = {{orbi::fxed::kPaneMixer, 98, 150, kEffect},         {orbi::fxed::kPaneMixer, 154, 150, kDry},
                  {orbi::fxed::kPaneContour, 30, 138, kxfx::kTapRegLow}, {orbi::fxed::kPaneContour, 55, 138, kxfx::kTapRegMid},
                  {orbi::fxed::kPaneContour, 80, 138, kxfx::kTapRegHigh}};
    // At y 80 a fader gives 127 * 70 / 90 = 98.8, so 99, and a band 127 * 58 / 107 = 68.8, so 69.
    // The y values 20 and 170 lie beyond the travel and show the clamping at both ends.
    const struct {
        int y, fader, band;
    } moves[] = {{20, 127, 127}, {60, 127, 93}, {80, 99, 69}, {100, 71, 45}, {137, 18, 1}, {149, 1, 0}, {170, 0, 0}};
    for (const auto& t : thumbs)
        for (const auto& m : moves) {
            SCOPED_TRACE(std::to_string(t.reg) + " to y " + std::to_string(m.y));
            // A new window for each drag puts the thumb back at value 0; grabY only suits that
            // position, which the next check confirms.
            Window e(orbi::tqe3::Identity());
            ASSERT_EQ(e.block()[t.reg], 0);
            Drag(e.Pane(t.pane), QPoint(t.x, t.grabY), QPoint(t.x, m.y));
            EXPECT_EQ(e.block()[t.reg], t.pane == orbi::fxed::kPaneMixer ? m.fader : m.band);
        }
}

// An engine-side change shows on the pane within two refresh ticks, counted by the view's state;
// nothing shows before a tick.
TEST(Tqe3Window, EngineChangeShowsWithinTwoTicks)
{
    const struct {
        std::uint32_t reg;
        std::uint8_t value;
        const char* shows;
    } cases[] = {{kEffect, 90, "Effect 90 "}, {kDry, 33, "Dry 33"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shows);
        Window e(orbi::tqe3::Identity());
        QWidget* mixer = e.Pane(orbi::fxed::kPaneMixer);
        // Painting is what brings the description up to date, so pending paints are run before it
        // is read.
        auto shown = [&] {
            QApplication::processEvents();  // the pending paints only
            return mixer->accessibleDescription().toStdString().find(c.shows) != std::string::npos;
        };
        ASSERT_FALSE(shown());
        const std::uint64_t before = e.view->state().TickCount();
        e.block()[c.reg] = c.value;
        const bool early = shown();
        // Running the pending events can also let a refresh tick happen; only when none was
        // counted does an early showing count as an error.
        if (e.view->state().TickCount() == before) {
            EXPECT_FALSE(early) << "shown without a tick";
        }
        // Adds ticks by hand until the value shows or two have been counted, whoever caused them,
        // so the loop ends even if the value never appears.
        while (!shown() && e.view->state().TickCount() - before < 2)
            e.view->TimerTick();
        EXPECT_TRUE(shown()) << mixer->accessibleDescription().toStdString();
        EXPECT_LE(e.view->state().TickCount() - before, 2u);
    }
}

// The mixer pane redrawn in parts shows what it shows drawn whole: its L/R switches, clip lamp
// and faders stay drawn whichever part changed.
TEST(Tqe3Window, TheMixerRedrawnInPartsLooksAsDrawnWhole)
{
    using orbi::fxed::CStereoDryMixer;
    // Each change returns whether it had an effect, so a click that missed cannot let the picture
    // comparison pass on an unchanged pane.
    const struct {
        const char* name;
        std::function<bool(Window&, QWidget* mixer)> change;
    } cases[] = {
        {"a focused fader keyed",
         [](Window& e, QWidget* mixer) {
             e.Pane(orbi::fxed::kPaneMixer)->SetFocusControl(CStereoDryMixer::kEffect);
             // Paints the focus change first, so that the key press alone causes the next redraw.
             QApplication::processEvents();
             const int before = e.block()[kEffect];
             QTest::keyClick(mixer, Qt::Key_Up);
             return e.block()[kEffect] != before;
         }},
        {"a built-in program chosen",
         [](Window& e, QWidget*) {
             const int before = e.block()[kxfx::kTapRegRow];
             QTest::mouseClick(e.Pane(orbi::fxed::kPaneBlockChange), Qt::LeftButton, {}, QPoint(110, 40));
             return e.block()[kxfx::kTapRegRow] != before;
         }},
        {"a fader moved by the engine",
         [](Window& e, QWidget* mixer) {
             e.block()[kDry] = 33;
             for (int tick = 0; tick < 2; ++tick)
                 e.view->TimerTick();
             QApplication::processEvents();
             return mixer->accessibleDescription().contains("Dry 33");
         }},
        {"a switch clicked",
         [](Window& e, QWidget* mixer) {
             const std::uint8_t before = e.block()[kxfx::kTapRegWetOutput];
             QTest::mouseClick(mixer, Qt::LeftButton, {}, QPoint(80, 42));
             return e.block()[kxfx::kTapRegWetOutput] != before;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window e(orbi::tqe3::Identity());
        QWidget* mixer = e.Pane(orbi::fxed::kPaneMixer);
        ASSERT_TRUE(c.change(e, mixer)) << "nothing changed";
        // Runs the partial repaints the change has asked for, so the first picture is built from
        // them.
        QApplication::processEvents();
        const QImage parts = mixer->grab().toImage();
        // A new size makes the pane draw everything again.
        const QSize size = mixer->size();
        // The grab between the two resizes makes the pane paint at the wider size before the old
        // size returns.
        mixer->resize(size + QSize(1, 0));
        mixer->grab();
        mixer->resize(size);
        const QImage whole = mixer->grab().toImage();
        ASSERT_EQ(parts.size(), whole.size());
        int differing = 0;
        QPoint first;
        for (int y = 0; y < whole.height(); ++y)
            for (int x = 0; x < whole.width(); ++x)
                if (parts.pixel(x, y) != whole.pixel(x, y) && differing++ == 0)
                    first = QPoint(x, y);
        EXPECT_EQ(differing, 0) << "first at (" << first.x() << ", " << first.y() << ")";
    }
}

}  // namespace
