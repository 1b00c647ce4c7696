// Smpconv end to end: the message server Msgpump32 on the WAV-file card, and the program
// (offscreen, its own windows) in a child process. Smpconv.so registers itself through its
// entry point and the navigation list loads it; drive D is a simulated CD-ROM drive holding a
// three-partition Akai disc. The loader pane names the drive and lists its partitions and
// volumes; a double click on a program, set to "Conv2Orb -> 1stAvailChan", converts it into
// the temporary folder and loads it on the first free channel, where its looped sine sounds
// in the card's file at the pitch the sampler gives it; a program none of whose samples is on
// the disc converts into nothing and says so. A stop signal while a conversion asks (its box
// over its progress window) ends the program, and the next start shows its window.
// The engine's headers come before Qt's: their records have fields Qt's keywords would take.
#include "host/core/engine_host.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "enginectl/kx_connection.h"
#include "enginelink/rivlink_midi.h"
#include "host/core/app/main_frame.h"
#include "host/core/app/program_run.h"
#include "host/core/app/tests/program_harness.h"
#include "host/core/comp/component_registry.h"
#include "host/core/ui/kit.h"
#include "host/database/ui/loader_pane.h"
#include "platform/khost/tests/fixture.h"  // WaitUntil
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "plugins/converters/orbconv/tests/view_helpers.h"
#include "plugins/converters/smpconv/tests/loader_disc.h"
#include "shared/kx_requests.h"
#include "testing/build_paths.h"
#include "testing/child.h"
#include "testing/kx_render_rig.h"  // MeasuredFrequency
#include "testing/msgpump_fixture.h"
#include "testing/wav_card.h"
#include "testing/xvfb_server.h"

namespace {

using namespace orbi::host;
namespace rt = orbi::testing;
namespace ht = orbi::host::testing;
namespace fs = std::filesystem;
using orbi::orbconv::testing::ChildNamed;
using orbi::orbconv::testing::Click;
using orbi::orbconv::testing::Rows;
using orbi::orbconv::testing::Text;

constexpr int kWaitMs = 60000;
constexpr long long kCardStep = 64 * 1024;
constexpr std::uint8_t kKey = 60;  // PROG B's looped sine, 44.1 kHz, 100 words a period, +25 cents

int Loaded(CEngineHost* host)
{
    return static_cast<int>(host->LoadedInstruments().size());
}

// args: the disc image, the WAV card's file, Smpconv.so (registered), the temporary folder's
// root, a folder for the pictures.
ORBI_TEST_CHILD(smpconv_disc_in_the_loader)
{
    const std::string& image = args.at(0);
    const std::string& wav = args.at(1);
    const std::string& library = args.at(2);
    const std::string& tempRoot = args.at(3);
    const std::string& shots = args.at(4);
    const std::unique_ptr<QApplication> qt = ht::OffscreenApplication();

    // Registered by "TLXReg32 Smpconv.so" before the program started.
    const std::string stored = orbi::reg::ReadString(HKEY_CURRENT_USER,
                                                     "Software\\Corvane\\OrbiStudio\\Components\\Sample Converters",
                                                     "Corvane S1000/S3000 Converter", "");
    CHECK_OR(stored == fs::canonical(library).string(), 2, "registered as '%s'", stored.c_str());
    const auto disc = smpconv_test::InstallDriveD(image);
    const char* settings = "Software\\Corvane\\OrbiStudio\\Settings";
    orbi::reg::WriteDword(HKEY_CURRENT_USER, settings, "SmpconvCfg_DblClkOptPrg", 32809);
    orbi::reg::WriteString(HKEY_CURRENT_USER, settings, "SmpconvCfg_TmpDirPath", tempRoot);

    std::vector<std::string> asked;
    orbi::SetPromptHandler([&](const orbi::PromptRequest& r) {
        asked.push_back(r.text);
        return IDOK;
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
    const QModelIndex d = ChildNamed(model, root, QStringLiteral("D:\\ (S1000 CDRom)"));
    CHECK_OR(d.isValid(), 5, "no drive D:\\ (S1000 CDRom); first child '%s'",
             Text(model->index(0, 0, root)).toUtf8().constData());
    const QModelIndex a = ChildNamed(model, d, QStringLiteral("PARTITION  A"));
    CHECK_OR(a.isValid() && ChildNamed(model, d, QStringLiteral("PARTITION  C")).isValid(), 6, "%d partitions",
             model->rowCount(d));
    const QModelIndex conv = model->index(0, 0, a);
    CHECK_OR(Text(conv) == QStringLiteral("CONV") && Text(model->index(1, 0, a)) == QStringLiteral("ALPHA"), 6,
             "partition A holds '%s'", Text(conv).toUtf8().constData());

    // The first volume is listed as soon as the disc selects it, and again when selected again.
    tree->expand(d);
    tree->expand(a);
    Click(tree, conv);
    QWidget* window = pane->Morph()->findChild<QWidget*>(QStringLiteral("ProgramWindow"));
    CHECK_OR(window && window->isVisible(), 7, "the Akai pane is not shown");
    auto* top = window->findChild<CDataListCtrl*>(QStringLiteral("Top"));
    const std::vector<std::string> programs{"PROG A", "PROG B", "PROG C", "NO SAMPLES"};
    CHECK_OR(top && Rows(top) == programs, 7, "the first volume is not listed");
    Click(tree, a);
    Click(tree, conv);
    CHECK_OR(Rows(top) == programs, 8, "%zu programs listed", Rows(top).size());
    app.MainFrame()->grab().save(QString::fromStdString(shots + "/smpconv_main_window.png"));

    // A double click converts "PROG B" and loads it on the first free channel.
    const QPoint row = top->visualRect(top->model()->index(1, 0)).center();
    QTest::mouseDClick(top->viewport(), Qt::LeftButton, {}, row);
    const auto temp = [&] {
        std::string names;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(tempRoot, ec))
            names += e.path().filename().string() + ";";
        return names;
    };
    CHECK_OR(ht::PumpUntil([&] { return Loaded(host) == 1 && !host->GetLoadQueue()->IsRunning(); }, kWaitMs), 9,
             "%d instruments loaded (%zu messages%s%s), the temporary folder holds %s", Loaded(host), asked.size(),
             asked.empty() ? "" : ": ", asked.empty() ? "" : asked.back().c_str(), temp().c_str());
    std::string name;
    CHECK_OR(host->GetInstrumentName(0, &name, 0) && name == "PROG B", 10, "channel 1 holds '%s'", name.c_str());
    CHECK_OR(fs::exists(fs::path(tempRoot) / "Temp" / "PROG B.orb"), 10, "not converted into the temporary folder");
    CHECK_OR(disc->LockCount() == 0, 10, "the drive stayed locked");

    // Its note sounds.
    OpenRiverlinkMidiEx(64, orbi::kx::kOpenStationMode);
    CHECK_OR(rt::WaitWavCardWrote(wav, kCardStep, kWaitMs), 11, "the card does not write");
    CHECK_OR(host->SendShortMidiCommand(0, 0x90, kKey, 110), 12, "note-on refused");
    CHECK_OR(rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs), 13, "the card stopped");
    CHECK_OR(host->SendShortMidiCommand(0, 0x80, kKey, 0), 14, "note-off refused");
    CKx* kx = host->GetKx();
    CHECK_OR(rt::WaitUntil([&] { return kx->GetCurVoices() == 0; }, kWaitMs), 15, "the note never ended");
    CHECK_OR(rt::WaitWavCardWrote(wav, kCardStep, kWaitMs), 16, "the card stopped");
    CloseRiverlinkMidi(0);

    // A double click on a program none of whose samples is on the disc writes nothing and loads
    // nothing: one message says so.
    asked.clear();
    QTest::mouseDClick(top->viewport(), Qt::LeftButton, {}, top->visualRect(top->model()->index(3, 0)).center());
    CHECK_OR(ht::PumpUntil([&] { return !asked.empty() && !host->GetLoadQueue()->IsRunning(); }, kWaitMs), 17,
             "nothing was said");
    CHECK_OR(asked.size() == 1 && asked[0].find("NO SAMPLES: none of its samples was found on the disc") !=
                                      std::string::npos,
             17, "%zu message(s), the first: %s", asked.size(), asked[0].c_str());
    CHECK_OR(!fs::exists(fs::path(tempRoot) / "Temp" / "NO SAMPLES.orb"), 17, "an instrument file without samples");
    CHECK_OR(Loaded(host) == 1, 17, "%d instruments loaded", Loaded(host));
    CHECK_OR(disc->LockCount() == 0, 17, "the drive stayed locked");

    CHECK_OR(app.ExitInstance() == 0, 18, "exit");
    SetAspiDrives(nullptr);
    return 0;
}

TEST(SmpconvEndToEnd, ADoubleClickedAkaiProgramIsConvertedLoadedOnAFreeChannelAndSounds)
{
    const std::string image = rt::scsi::PrivatePath("loader.img");
    ASSERT_TRUE(smpconv_test::LoaderDisc({smpconv_test::ProgramA(), smpconv_test::ProgramB(), smpconv_test::ProgramC(),
                                          smpconv_test::ProgramWithoutSamples()})
                    .WriteFile(image));
    const std::string home = orbi::HomeDirectory();
    const std::string card = orbi::PathJoin(home, "card"), temp = orbi::PathJoin(home, "tmproot");
    ASSERT_EQ(::mkdir(card.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);
    const std::string file = orbi::PathJoin(card, "smpconv.wav");
    const std::string shots = SMPCONV_SHOTS_DIR;
    fs::create_directories(shots);

    const orbi::ProcessExit reg = orbi::RunProcess(TLXREG32, {SMPCONV_LIBRARY}, kWaitMs);
    ASSERT_TRUE(reg.Succeeded()) << "TLXReg32 Smpconv.so";

    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = file})) << server.Output();
    EXPECT_EQ(rt::RunChild("smpconv_disc_in_the_loader", {image, file, SMPCONV_LIBRARY, temp, shots}), 0);
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();

    const rt::CardWav wav = rt::ReadCardWav(file);
    ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
    const std::vector<std::int16_t> held = rt::HeldNote(wav);
    ASSERT_FALSE(held.empty()) << "not one held note";
    const double hz = rt::MeasuredFrequency(held) * wav.rate;
    const double expected = 44100.0 / 100 * std::pow(2.0, 25 / 1200.0);
    EXPECT_NEAR(hz, expected, expected * 0.005) << "PROG B's sine at key 60";
    std::fprintf(stderr, "key 60 on the loaded program: %.2f Hz (%.2f expected)\n", hz, expected);
}

// args: the disc image, the temporary folder's root (its Temp folder already holding "PROG
// B.orb"). The program as Orbihost runs it, its boxes shown on the test's X server: a double
// click on "PROG B" (set to convert and load) shows the conversion's progress window, then asks
// "Preexisting File Warning:". The test sends SIGTERM then; the child ends with the loop's code.
ORBI_TEST_CHILD(smpconv_stop_under_a_box)
{
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "Orbihost";
    static char* argv[] = {name, nullptr};
    QApplication qt(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    orbi::host::ui::InstallPromptDialogs();
    orbi::host::AnswerNoBoxAfterAStop();
    orbi::host::ui::CatchStopSignals();
    const auto disc = smpconv_test::InstallDriveD(args.at(0));
    const char* settings = "Software\\Corvane\\OrbiStudio\\Settings";
    orbi::reg::WriteDword(HKEY_CURRENT_USER, settings, "SmpconvCfg_DblClkOptPrg", 32809);
    orbi::reg::WriteString(HKEY_CURRENT_USER, settings, "SmpconvCfg_TmpDirPath", args.at(1));
    int code = 0;
    {
        ht::AnswerNo hostPrompts;
        CHostApp app({"-nodb"});
        CHECK_OR(ht::StartProgramWithEngine(app, hostPrompts), 2, "the program did not start with its engine");
        CLoaderPane* pane = GetLoaderPane();
        CHECK_OR(pane && pane->isVisible(), 3, "no loader pane shown");
        CLoaderTreeCtrl* tree = pane->Tree();
        QAbstractItemModel* model = tree->model();
        const QModelIndex d = ChildNamed(model, model->index(0, 0), QStringLiteral("D:\\ (S1000 CDRom)"));
        const QModelIndex a = ChildNamed(model, d, QStringLiteral("PARTITION  A"));
        CHECK_OR(a.isValid(), 4, "no partition A on drive D");
        tree->expand(d);
        tree->expand(a);
        Click(tree, model->index(0, 0, a));
        QWidget* window = pane->Morph()->findChild<QWidget*>(QStringLiteral("ProgramWindow"));
        auto* top = window ? window->findChild<CDataListCtrl*>(QStringLiteral("Top")) : nullptr;
        CHECK_OR(top && Rows(top).size() == 3, 5, "the volume's programs are not listed");
        const QPoint row = top->visualRect(top->model()->index(1, 0)).center();
        // The double click runs from the event loop, as the user's does.
        QTimer::singleShot(0, top, [top, row] { QTest::mouseDClick(top->viewport(), Qt::LeftButton, {}, row); });
        code = orbi::host::RunMainWindow(*app.MainFrame(), nullptr);
        app.ExitInstance();
    }
    SetAspiDrives(nullptr);
    return code;
}

TEST(SmpconvEndToEnd, AStopSignalWhileAConversionAsksEndsTheProgramAndTheNextStartShowsItsWindow)
{
    const std::string image = rt::scsi::PrivatePath("stop.img");
    ASSERT_TRUE(smpconv_test::LoaderDisc().WriteFile(image));
    const std::string home = orbi::HomeDirectory();
    const std::string card = orbi::PathJoin(home, "card"), temp = orbi::PathJoin(home, "tmproot");
    ASSERT_EQ(::mkdir(card.c_str(), 0700), 0);
    ASSERT_TRUE(fs::create_directories(fs::path(temp) / "Temp"));
    std::ofstream(fs::path(temp) / "Temp" / "PROG B.orb") << "an earlier conversion";
    const orbi::ProcessExit reg = orbi::RunProcess(TLXREG32, {SMPCONV_LIBRARY}, kWaitMs);
    ASSERT_TRUE(reg.Succeeded()) << "TLXReg32 Smpconv.so";
    rt::XvfbServer x;
    ASSERT_TRUE(x.Start()) << "Xvfb did not start";
    ASSERT_TRUE(x.StartWindowManager()) << "no window manager";
    ::setenv("DISPLAY", x.Display().c_str(), 1);
    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start({.wavFile = orbi::PathJoin(card, "out.wav")})) << server.Output();

    const pid_t child = rt::SpawnChild("smpconv_stop_under_a_box", {image, temp});
    ASSERT_GT(child, 0);
    const bool boxShown = x.WaitForWindow("Preexisting File Warning:", kWaitMs).id != 0;
    const bool progressShown = x.WaitForWindow("Converting To Orb", 0).id != 0;
    ::kill(child, SIGTERM);
    // Bounded: the way out waits on nothing that takes long.
    int status = 0;
    const bool ended = rt::WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, kWaitMs);
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    EXPECT_TRUE(boxShown) << "the conversion did not ask";
    EXPECT_TRUE(progressShown) << "no progress window under the box";
    ASSERT_TRUE(ended) << "the program did not end within " << kWaitMs << " ms of SIGTERM";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    std::ifstream earlier(fs::path(temp) / "Temp" / "PROG B.orb");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "an earlier conversion")
        << "the stop answered the box otherwise than Cancel";

    // The next start is not taken for a second instance: its window shows.
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    orbi::Process next;
    ASSERT_TRUE(next.Start(ORBIHOST_PROGRAM, {"-nodb", "-nocomp"}));
    EXPECT_NE(x.WaitForWindow("Untitled - OrbiStudio", kWaitMs).id, 0u) << "the next start showed no window";
    ::kill(next.Pid(), SIGTERM);
    const orbi::ProcessExit end = next.Wait(kWaitMs);
    EXPECT_TRUE(end.Succeeded()) << end.kind << " " << end.code;
    EXPECT_EQ(server.Stop(rt::MsgpumpStop::ShutdownMessage), 0) << server.Output();
}

}  // namespace
