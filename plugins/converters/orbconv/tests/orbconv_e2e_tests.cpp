// Orbconv end to end: the message server Msgpump32 on the WAV-file card, and the program
// (offscreen, its own windows) in a child process. Orbconv.so registers itself through its
// entry point and the navigation list loads it; drive G is a CD-ROM drive over a folder
// holding Orb files made by the Orb fixture, a wave, a deep help file, a folder of .chm files,
// "song.orbx" and empty folders. The loader pane names the drive, the tree holds the listed
// kinds, the pane lists a folder in reverse order; three Orb rows loaded with "Load to First
// Available Channel" land on one channel, whose instrument then sounds in the card's file;
// an Orb row dropped on a channel row loads there, a wave row dropped there is refused.
// The engine's headers come before Qt's: their records have fields Qt's keywords would take.
#include "host/core/engine_host.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "enginectl/kx_connection.h"
#include "enginelink/rivlink_midi.h"
#include "host/core/app/main_frame.h"
#include "host/core/app/tests/program_harness.h"
#include "host/core/comp/component_registry.h"
#include "host/database/ui/loader_pane.h"
#include "host/ports/panel/panel_views.h"
#include "host/ports/panel/port_panel_logic.h"
#include "platform/khost/tests/fixture.h"  // WaitUntil
#include "shared/kx_requests.h"
#include "testing/build_paths.h"
#include "testing/child.h"
#include "testing/kx_render_rig.h"  // MeasuredFrequency
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "plugins/converters/orbconv/tests/view_helpers.h"
#include "testing/qt_modal.h"
#include "testing/wav_card.h"

namespace {

using namespace orbi::host;
namespace rt = orbi::testing;
using namespace orbi::orbconv::testing;
namespace ht = orbi::host::testing;
namespace fs = std::filesystem;

constexpr int kWaitMs = 60000;
constexpr long long kCardStep = 64 * 1024;
// The three Orb files' instruments and their sine periods.
constexpr unsigned kOnePeriod = 50, kTwoPeriod = 80, kThreePeriod = 64;
constexpr std::uint8_t kKey = 60;

// Every node below `parent` as "a/b/c".
void Paths(QAbstractItemModel* model, const QModelIndex& parent, const QString& prefix, std::set<std::string>& out)
{
    for (int r = 0; r < model->rowCount(parent); ++r) {
        const QModelIndex i = model->index(r, 0, parent);
        const QString path = prefix.isEmpty() ? Text(i) : prefix + "/" + Text(i);
        out.insert(path.toStdString());
        Paths(model, i, path, out);
    }
}

void Mouse(QWidget* target, QEvent::Type type, const QPoint& at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(at), QPointF(target->mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

// A row of the list dragged to a point of another window (given in that window): true when
// the row's drag image hung 15 pixels below the pointer there and went with the drop.
bool DragRow(CDataListCtrl* list, const QString& row, QWidget* onto, const QPoint& at)
{
    const QModelIndex index = ChildNamed(list->model(), {}, row);
    const QPoint from = list->visualRect(index).center();
    const QPoint to = list->viewport()->mapFromGlobal(onto->mapToGlobal(at));
    QWidget* v = list->viewport();
    Mouse(v, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    Mouse(v, QEvent::MouseMove, from + QPoint(0, 20), Qt::NoButton, Qt::LeftButton);
    Mouse(v, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    const QWidget* image = list->DragImage();
    const bool shown = image && image->isVisible() && image->pos() == v->mapToGlobal(to + QPoint(0, 15)) &&
                       image->height() == list->visualRect(index).height();
    Mouse(v, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    return shown && list->DragImage() == nullptr;
}

std::string Instrument(CEngineHost* host, int channel)
{
    std::string name;
    return host->GetInstrumentName(0, &name, channel) ? name : std::string();
}

int Loaded(CEngineHost* host)
{
    return static_cast<int>(host->LoadedInstruments().size());
}

// args: the disc folder, the WAV card's file, Orbconv.so, a folder for the pictures.
ORBI_TEST_CHILD(orbconv_disc_in_the_loader)
{
    const std::string& disc = args.at(0);
    const std::string& wav = args.at(1);
    const std::string& library = args.at(2);
    const std::string& shots = args.at(3);
    const std::unique_ptr<QApplication> qt = ht::OffscreenApplication();

    // As "TLXReg32 Orbconv.so" has it register: through its own entry point.
    void* lib = ::dlopen(library.c_str(), RTLD_NOW);
    CHECK_OR(lib, 2, "Orbconv did not load: %s", ::dlerror());
    auto reg = reinterpret_cast<int (*)()>(::dlsym(lib, "DllRegisterComponent"));
    CHECK_OR(reg && reg() == 1, 2, "Orbconv did not register");
    CHECK_OR(GetComponentCount(kComponentSampleConverters) == 1, 2, "%d converters",
             GetComponentCount(kComponentSampleConverters));
    orbi::SetDriveEntry('G', {disc, DRIVE_CDROM, "ORB DISC", "sr0"});

    std::vector<std::string> asked;
    orbi::SetPromptHandler([&](const orbi::PromptRequest& r) {
        asked.push_back(r.text);
        return IDYES;
    });
    ht::AnswerNo hostPrompts;
    CHostApp app({"-nodb"});
    CHECK_OR(ht::StartProgramWithEngine(app, hostPrompts), 3, "the program did not start with its engine");
    CEngineHost* host = GetEngineHost();
    app.MainFrame()->resize(1200, 900);
    app.MainFrame()->show();
    QApplication::processEvents();
    CLoaderPane* pane = GetLoaderPane();
    CHECK_OR(pane && pane->isVisible(), 4, "no loader pane shown");
    CLoaderTreeCtrl* tree = pane->Tree();
    QAbstractItemModel* model = tree->model();
    const QModelIndex root = model->index(0, 0);
    const QModelIndex g = ChildNamed(model, root, QStringLiteral("G:\\ (T-Import CDRom)"));
    CHECK_OR(g.isValid(), 5, "no drive G:\\ (T-Import CDRom); first child '%s'",
             Text(model->index(0, 0, root)).toUtf8().constData());

    // The drive selected: the tree holds exactly the listed kinds, empty folders pruned.
    Click(tree, g);
    CHECK_OR(ht::PumpUntil([&] { return model->rowCount(g) > 0; }), 6, "nothing under the drive");
    std::set<std::string> paths;
    Paths(model, g, {}, paths);
    const std::set<std::string> expected = {"Docs",         "Docs/a",       "Docs/a/b", "Docs/a/b/readme.hlp",
                                            "Orbs",         "Orbs/One.orb", "Orbs/TWO.ORB", "Orbs/xorb",
                                            "Waves",        "Waves/Tone.wav"};
    std::string got;
    for (const std::string& p : paths)
        got += p + ";";
    CHECK_OR(paths == expected, 7, "the tree holds %s", got.c_str());
    QWidget* right = pane->Morph()->findChild<QWidget*>(QStringLiteral("Orbconv-RightSideWindow"));
    CHECK_OR(right && right->isVisible(), 8, "the T-Import pane is not shown");
    auto* top = right->findChild<CDataListCtrl*>(QStringLiteral("Top"));
    CHECK_OR(top && top->isVisible(), 8, "no Top list");

    // A folder's children in reverse tree order.
    const QModelIndex orbs = ChildNamed(model, g, QStringLiteral("Orbs"));
    tree->expand(g);
    Click(tree, orbs);
    CHECK_OR((Rows(top) == std::vector<std::string>{"xorb", "TWO.ORB", "One.orb"}), 9, "the list shows %s %s %s",
             Rows(top).size() > 0 ? Rows(top)[0].c_str() : "", Rows(top).size() > 1 ? Rows(top)[1].c_str() : "",
             Rows(top).size() > 2 ? Rows(top)[2].c_str() : "");
    pane->grab().save(QString::fromStdString(shots + "/orbconv_loader_pane.png"));

    // Three Orb rows, "Load to First Available Channel" from the row's menu.
    top->selectAll();
    const QPoint row0 = top->visualRect(top->model()->index(0, 0)).center();
    bool picked = false;
    rt::WhileModal(
        [&] {
            QContextMenuEvent menu(QContextMenuEvent::Mouse, row0, top->viewport()->mapToGlobal(row0));
            QApplication::sendEvent(top->viewport(), &menu);
        },
        [&] { return picked = rt::PickMenuEntry("Load to First Available Channel"); });
    CHECK_OR(picked, 10, "the menu did not offer the load");
    CHECK_OR(ht::PumpUntil([&] { return Loaded(host) == 3 && !host->GetLoadQueue()->IsRunning(); }, kWaitMs), 11,
             "%d instruments loaded, channel 1 holds '%s'", Loaded(host), Instrument(host, 0).c_str());
    const auto warnings = [&] {
        return std::count(asked.begin(), asked.end(),
                          "Warning: You are using a Orb File on a CDROM\nExpect limited polyphony.\n\nContinue?");
    };
    CHECK_OR(warnings() == 1, 12, "%zd warnings", warnings());
    CHECK_OR(Instrument(host, 0) == "One", 12, "channel 1 holds '%s', not the last row's instrument",
             Instrument(host, 0).c_str());
    const std::string second = Instrument(host, 1);
    CHECK_OR(second != "One" && second != "Two" && second != "Three", 12, "channel 2 holds '%s': the rows went to more than one channel",
             Instrument(host, 1).c_str());

    // Drops onto port 1's channel list: an Orb row loads on the row under the pointer; a
    // wave row is refused.
    ports::CPortPanel* port = ports::GetPortPanelWindow(0);
    CHECK_OR(port && port->isVisible(), 13, "port 1 is not shown");
    ports::CChannelWindow* channels = port->ChannelWindow();
    const auto& r3 = channels->Logic().Row(3).rect;
    const QPoint row3((r3.left + r3.right) / 2, (r3.top + r3.bottom) / 2);
    top->clearSelection();
    CHECK_OR(DragRow(top, QStringLiteral("TWO.ORB"), channels, row3), 12, "the dragged row showed no drag image");
    CHECK_OR(ht::PumpUntil([&] { return Instrument(host, 3) == "Two" && !host->GetLoadQueue()->IsRunning(); },
                                kWaitMs),
             14, "channel 4 holds '%s' (%zu questions, last '%s')", Instrument(host, 3).c_str(), asked.size(),
             asked.back().c_str());
    Click(tree, ChildNamed(model, g, QStringLiteral("Waves")));
    CHECK_OR(Rows(top) == std::vector<std::string>{"Tone.wav"}, 15, "the wave folder lists %zu rows", Rows(top).size());
    DragRow(top, QStringLiteral("Tone.wav"), channels, row3);
    CHECK_OR(asked.back() == "You can only drop Wav files to the Virtual Piano Pane", 16, "the wave drop said '%s'",
             asked.back().c_str());
    app.MainFrame()->grab().save(QString::fromStdString(shots + "/orbconv_main_window.png"));

    // Channel 1's instrument sounds.
    OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode);
    CHECK_OR(rt::WaitWavCardWrote(wav, kCardStep, kWaitMs), 17, "the card does not write");
    CHECK_OR(host->SendShortMidiCommand(0, 0x90, kKey, 110), 18, "note-on refused");
    CHECK_OR(rt::WaitWavCardWrote(wav, kCardStep, kWaitMs), 19, "the card stopped");
    CHECK_OR(host->SendShortMidiCommand(0, 0x80, kKey, 0), 20, "note-off refused");
    CKx* kx = host->GetKx();
    CHECK_OR(rt::WaitUntil([&] { return kx->GetCurVoices() == 0; }, kWaitMs), 21, "the note never ended");
    CHECK_OR(rt::WaitWavCardWrote(wav, kCardStep, kWaitMs), 22, "the card stopped");
    CloseRiverlinkMidi(0);
    CHECK_OR(app.ExitInstance() == 0, 23, "exit");
    return 0;
}

// One instrument of its own program (instruments of one bank and program would share a channel).
void WriteOrb(const std::string& path, unsigned period, const std::string& name, std::uint32_t program)
{
    fs::create_directories(fs::path(path).parent_path());
    rt::OrbPlan plan = rt::SineOrbPlan(period, name);
    plan.instruments.at(0).patch = program;
    ASSERT_TRUE(rt::WriteOrbFile(plan, path));
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(OrbconvEndToEnd, ADiscOfOrbFilesInTheLoaderLoadsSoundsAndTakesDrops)
{
    const std::string disc = orbi::PathJoin(orbi::HomeDirectory(), "disc");
    WriteOrb(disc + "/Orbs/One.orb", kOnePeriod, "One", 1);
    WriteOrb(disc + "/Orbs/TWO.ORB", kTwoPeriod, "Two", 2);
    WriteOrb(disc + "/Orbs/xorb", kThreePeriod, "Three", 3);
    WriteFile(disc + "/Orbs/song.orbx", "not an Orb file by its name");
    WriteFile(disc + "/Waves/Tone.wav", "RIFF");
    WriteFile(disc + "/Docs/a/b/readme.hlp", "help");
    WriteFile(disc + "/Chm/manual.chm", "chm");
    fs::create_directories(disc + "/Empty/Inner");
    const std::string folder = orbi::PathJoin(orbi::HomeDirectory(), "card");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string file = orbi::PathJoin(folder, "orbconv.wav");
    const std::string shots = ORBCONV_SHOTS_DIR;
    fs::create_directories(shots);

    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = file})) << server.Output();
    EXPECT_EQ(rt::RunChild("orbconv_disc_in_the_loader", {disc, file, ORBCONV_LIBRARY, shots}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();

    const rt::CardWav wav = rt::ReadCardWav(file);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    const std::vector<std::int16_t> held = rt::HeldNote(wav);
    ASSERT_FALSE(held.empty()) << "not one held note";
    const double hz = rt::MeasuredFrequency(held) * wav.rate;
    const double expected = 44100.0 / kOnePeriod;
    EXPECT_NEAR(hz, expected, expected * 0.005) << "not the instrument of the last row loaded";
}

}  // namespace
