// setup_screenshots: the installer's pages drawn into PNG files in the folder given: the
// text page in its modes, the question box in its modes, the restart, setup type,
// location and options pages, the folder chooser in both modes, the step panel, the
// splash, and the frame with its banner, step panel and first page at two screen sizes, over a small script in a private folder. Ends with 1 when a window did not
// open or drew nothing.
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <filesystem>

#include "setup/engine/tests/test_files.h"
#include "setup/ui/pages.h"
#include "testing/window_shots.h"

namespace {

using namespace orbi::setup;
using namespace orbi::setup::ui;

int Run(const QString& folder) {
  orbi::testing::WindowShots shots(folder);
  testing::Folder dir;
  std::filesystem::create_directories(dir / "Orbi");
  CInstallScript script;
  script.ParseText("[Program, \"The sampler, its editor and the engine server.\", TCP];\n"
                   "a.bin, $InstallDir$\\a.bin, 5000000, A;\n"
                   "[Sounds, \"The General MIDI sound set.\", TP];\nb.wav, $OptionalDir$\\b.wav, 80000000;\n"
                   "[Tutorials, \"Lessons in sampling.\", T];\nc.txt, $InstallDir$\\c.txt, 20000;\n"
                   "[Settings];\n$Title$=\"Orbi\";\n$InstallDir$=\"" + dir.script("Orbi") + "\";\n"
                   "$OptionalDir$=\"" + dir.script("Sounds") + "\";\n");
  script.ExpandAll(true, false);
  script.ApplySetupType(SetupType::Personal);
  CInstallEngine engine;
  engine.SetScript(&script);
  WorkerContext context;
  context.routine = SetDirectoryRoutine;
  context.script = &script;
  context.engine = &engine;

  const std::pair<int, const char*> texts[] = {
      {1, "END USER LICENSE AGREEMENT\n\nThis is the licence of the Orbi sampler suite."},
      {5, "\nProgram destination directory:\n\t/home/user/Orbi\n\nOptions to be installed:\n\tProgram\n\tSounds\n"},
      {12, "\nProgram destination directory:\n\t/home/user/Orbi\n"},
      {20, "Could not copy /home/user/Orbi/a.bin\n"}};
  for (const auto& [mode, text] : texts) {
    CTextPage page(mode);
    page.SetText(text);
    page.SetMode(mode);
    shots.Take(QStringLiteral("setup_text_%1").arg(mode), &page);
  }
  const std::pair<int, const char*> questions[] = {
      {10, "Are you sure you want to exit the installation?"},
      {13, "Please insert the disc labelled \"Orbi Disc 2\"."},
      {21, "Setup has detected a previous installation of this package that is the same version."},
      {8, "Thank you for your patience, installation has been completed."}};
  for (const auto& [mode, text] : questions) {
    CQueryBox box;
    box.SetText(text);
    box.SetMode(mode);
    shots.Take(QStringLiteral("setup_query_%1").arg(mode), &box);
  }
  {
    CRestartPage page;
    page.SetText("The engine server must restart before the new files are used.");
    page.show();
    shots.Take(QStringLiteral("setup_restart"), &page);
  }
  {
    CSetupTypePage page;
    page.SetType(0);
    page.show();
    shots.Take(QStringLiteral("setup_type"), &page);
  }
  for (int mode : {WP_PROGRAM_DIR, WP_BOTH_DIRS}) {
    CLocationPage page;
    page.SetDirectories(dir.script("Orbi"), mode == WP_BOTH_DIRS ? dir.script("Sounds") : std::string());
    page.SetMode(mode);
    page.SetContext(context);
    page.SetHeading(Text(T_DEST_HEADING));
    page.Prepare();
    page.show();
    shots.Take(QStringLiteral("setup_location_%1").arg(mode), &page);
  }
  {
    COptionsPage page;
    page.SetDirectories(dir.script("Orbi"), dir.script("Sounds"));
    page.SetContext(context);
    const auto& items = script.Items();
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].flags & flag::kHeader) page.AddOption({i, static_cast<std::uint64_t>(items[i + 1].size)});
    page.Prepare();
    page.show();
    shots.Take(QStringLiteral("setup_options"), &page);
  }
  for (int mode : {CHOOSE_DESTINATION, CHOOSE_MEDIA}) {
    CFolderChooser chooser;
    chooser.path = dir / "Orbi";
    chooser.SetSpaceSource(&engine, 0);
    chooser.SetMode(mode);
    shots.Take(QStringLiteral("setup_chooser_%1").arg(mode), &chooser);
  }
  {
    QWidget frame;
    frame.resize(900, 700);
    CStepPanel panel(&frame);
    panel.ShowStep(STAGE_DIRECTORIES);
    shots.Take(QStringLiteral("setup_step_panel"), &panel);
  }
  {
    QImage picture(360, 200, QImage::Format_RGB32);
    picture.fill(QColor(20, 40, 90));
    QPainter p(&picture);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(36);
    p.setFont(f);
    p.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("Orbi Setup"));
    p.end();
    picture.save(QString::fromStdString(dir / "SPLASH.BMP"), "BMP");
    CSetupSplash::EnableSplash(true);
    CSetupSplash::ShowSplash(dir.path());
    // Drawn at once: the splash closes itself after 750 ms, which a loaded machine's settling
    // can pass.
    shots.Take(QStringLiteral("setup_splash"), CSetupSplash::Current(), 0);
  }
  {
    CProgressPage progress;
    progress.SetTotals(300000000);
    progress.SetInformation("");
    progress.MarkStart();
    progress.ProgressStep(0, {});
    progress.ProgressStep(120000000, "$InstallDir$\\a.bin");
    progress.show();
    shots.Take(QStringLiteral("setup_progress"), &progress);
  }
  // The frame as a screen of each size shows it: the banner with its title, the step panel
  // in the bottom-left corner and the licence page over the middle, drawn into one picture.
  for (const QSize size : {QSize(1280, 960), QSize(1920, 1080)}) {
    CMainFrame frame;
    CStepPanel panel(&frame);
    frame.resize(320, 240);  // the title comes before the window manager sizes the frame
    frame.show();
    frame.SetTitle(QStringLiteral("OrbiStudio Installation"));
    panel.ShowStep(STAGE_LICENCE);
    frame.resize(size);
    CTextPage licence(1, &frame);
    licence.SetText("END USER LICENSE AGREEMENT\n\nThis is the licence of the Orbi sampler suite.");
    licence.SetMode(1);
    orbi::testing::Settle();
    QPixmap picture = frame.grab();
    QPainter p(&picture);
    const QPoint origin = frame.mapToGlobal(QPoint(0, 0));
    for (QWidget* w : {static_cast<QWidget*>(&panel), static_cast<QWidget*>(&licence)})
      p.drawPixmap(w->geometry().topLeft() - origin, w->grab());
    p.end();
    QLabel view;
    view.setPixmap(picture);
    view.resize(picture.size());
    view.show();
    shots.Take(QStringLiteral("setup_frame_%1x%2").arg(size.width()).arg(size.height()), &view);
  }
  return shots.Failed() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return orbi::testing::ScreenshotsMain(argc, argv, "setup", Run); }
