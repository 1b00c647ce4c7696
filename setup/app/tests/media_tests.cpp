// The suite as a user installs it: from the medium the media target built, `setup` clicked
// through in a sandboxed home; the installed engine server started from the program folder
// plays a note a client sends; setup run again over the running server restarts it; then
// "/STATUS" shows the installation and "/REMOVE" takes it away, stopping the server that
// runs the removed programs. An Orb file opened from the desktop starts the installed
// editor with it, after this install and after `cmake --install`.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "enginectl/kx_connection.h"
#include "enginectl/mport.h"
#include "editor/views/editor_shell.h"
#include "enginelink/rivlink_midi.h"
#include "host/core/comp/component_registry.h"
#include "instfile/reformat.h"
#include "instfile/voxfile.h"
#include "instfile/wave.h"
#include "platform/ipc/ipc.h"
#include "platform/khost/tests/fixture.h"  // WaitUntil
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/version/version.h"
#include "setup/app/setup_app.h"
#include "setup/app/tests/run_program.h"
#include "setup/engine/tests/registry_dump.h"
#include "setup/engine/tests/sandbox.h"
#include "setup/ui/tests/page_test_kit.h"
#include "shared/kx_requests.h"
#include "testing/build_paths.h"
#include "testing/child.h"
#include "testing/desktop_exec.h"
#include "testing/kx_render_rig.h"  // MeasuredFrequency
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/wav_card.h"

// Fault injection: the process dies at the n-th file removal below a folder, counted from
// when a test arms it (setup's own removals go through here).
namespace {
std::string g_killBelow;
int g_killAt = 0;
}  // namespace

extern "C" int unlink(const char* path) {
  static const auto real = reinterpret_cast<int (*)(const char*)>(::dlsym(RTLD_NEXT, "unlink"));
  if (g_killAt > 0 && std::string_view(path).starts_with(g_killBelow) && --g_killAt == 0) std::raise(SIGKILL);
  return real(path);
}

namespace orbi::setup::app {
namespace {

namespace fs = std::filesystem;
namespace rt = orbi::testing;
using namespace setup::testing;  // the sandbox, the tree and the registry as text
using namespace ui;              // control ids
using namespace ui::testing;     // the clicks
using app::testing::RunProgram;

constexpr int kWaitMs = 60000;
constexpr long long kCardStep = 64 * 1024;  // the WAV card writes its file in these steps
constexpr unsigned kPeriod = 100;           // samples per cycle of the instrument's sine: 441 Hz on key 60
constexpr BYTE kKey = 64;
const double kNoteHz = 44100.0 / kPeriod * std::pow(2.0, (kKey - 60) / 12.0);
constexpr double kPitchTolerance = 0.002;  // of the note's frequency
constexpr const char* kSettings = "Software\\Corvane\\OrbiStudio\\Settings";
constexpr const char* kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrbiStudio";
constexpr const char* kDrivers = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32";
constexpr const char* kServerMutex = "KXMsgpump32";

// args: an Orb file (one looped sine), the WAV card's file. Downloads the instrument onto
// channel 0 of port 0, opens the port through the DSP station and plays the key with
// silence around it.
ORBI_TEST_CHILD(media_note) {
  const std::string& orb = args.at(0);
  const std::string& wav = args.at(1);
  CKx kx;
  CHECK_OR(kx.IsBound(), 2, "no engine");
  CMPort* port = kx.GetPort(0);
  CHECK_OR(port && port->DownloadInstrument(orb, 0, 0, -1), 3, "the download failed");
  CHECK_OR(OpenRiverlinkMidiEx(64, kx::kOpenStationMode) == 0, 4, "port 0 did not open");
  CHECK_OR(rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs), 5, "the card does not write");
  CHECK_OR(port->SendShortMidiCommand(0x90, kKey, 110), 6, "note-on refused");
  CHECK_OR(rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs), 7, "the card stopped");
  CHECK_OR(port->SendShortMidiCommand(0x80, kKey, 0), 8, "note-off refused");
  CHECK_OR(rt::WaitUntil([&] { return kx.GetCurVoices() == 0; }, kWaitMs), 9, "the note never ended");
  CHECK_OR(rt::WaitWavCardWrote(wav, 2 * kCardStep, kWaitMs), 10, "the card stopped");
  CHECK_OR(CloseRiverlinkMidi(0) == 0, 11, "port 0 did not close");
  return 0;
}

// No args: 0 once this process finds the engine served.
ORBI_TEST_CHILD(media_engine_serves) {
  CKx kx;
  return kx.IsBound() ? 0 : 2;
}

// args: a folder for the waves, the program folder the library is expected from. A 24-bit
// wave reformatted to 16 bits by this process's instrument file library, which starts its
// converter programs from the folder of the running program.
ORBI_TEST_CHILD(media_reformat) {
  const std::string folder = args.at(0), expected = args.at(1);
  std::set<std::string> from;
  {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
      if (line.ends_with("/libVox.so")) from.insert(fs::path(line.substr(line.find('/'))).parent_path().string());
  }
  CHECK_OR(from == std::set<std::string>{expected}, 2, "the instrument file library is not the installed one");
  fs::create_directories(folder + "/temp");
  CVoxFile::SetTempDir((folder + "/temp").c_str());
  // One channel at 44100 Hz, 24-bit samples of a ramp.
  constexpr std::uint32_t kFrames = 4410;
  std::string wave = "RIFF" + std::string(4, '\0') + "WAVEfmt ";
  const auto put = [&wave](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) wave += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  put(16, 4), put(1, 2), put(1, 2), put(44100, 4), put(44100 * 3, 4), put(3, 2), put(24, 2);
  wave += "data";
  put(kFrames * 3, 4);
  for (std::uint32_t i = 0; i < kFrames; ++i) put((i * 1901u) & 0xffffff, 3);
  const std::uint32_t riffSize = static_cast<std::uint32_t>(wave.size() - 8);
  for (int i = 0; i < 4; ++i) wave[4 + i] = static_cast<char>((riffSize >> (8 * i)) & 0xff);
  const std::string path = folder + "/wide.wav";
  std::ofstream(path, std::ios::binary) << wave;

  CVoxWave w;
  CHECK_OR(w.LoadWaveFile(path.c_str(), 0, 0) == 1, 3, "the wave does not load");
  int changed = 0;
  const int result = w.Reformat(kWaveFormat16, 0, kMonoAverage, 0, &changed);
  CHECK_OR(result == kReformatConverted && changed == 1, 4, "not converted: %d", result);
  CHECK_OR(w.GetFormat() == kWaveFormat16, 5, "the wave is not 16-bit now");
  // The file the converter wrote: 16 bits a sample, two bytes a frame.
  std::ifstream in(w.GetWavPath(), std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t fmt = written.find("fmt ");
  CHECK_OR(fmt != std::string::npos && written.size() > fmt + 24, 6, "no format in %s", w.GetWavPath());
  const unsigned bits = static_cast<unsigned char>(written[fmt + 22]) | static_cast<unsigned char>(written[fmt + 23]) << 8;
  CHECK_OR(bits == 16, 7, "%u bits in the written file", bits);
  const std::size_t data = written.find("data");
  CHECK_OR(data != std::string::npos && written.size() >= data + 8 + kFrames * 2, 8, "the samples are not there");
  return 0;
}

// args: a folder, n, then the program and its words. Runs the program (its removal
// question answered Yes) and dies at the n-th file removal below the folder.
ORBI_TEST_CHILD(media_killed_removal) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char name[] = "setup";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  g_killBelow = args.at(0) + "/";
  g_killAt = std::stoi(args.at(1));
  std::vector<std::string> unexpected;
  std::size_t done = 0;
  const std::vector<std::string> words(args.begin() + 3, args.end());
  RunProgram(args.at(2), words, {ClickOn(109, WP_YES_NO, ID_BUTTON3)}, unexpected, done);
  return 3;  // not killed
}

// The words of a command as the shell splits them (written through the file `out`).
std::vector<std::string> ShellWords(const std::string& command, const std::string& out) {
  const ProcessExit split = RunProcess("/bin/sh", {"-c", "printf '%s\\n' " + command + " > \"$0\"", out}, kWaitMs);
  std::vector<std::string> words;
  if (!split.Succeeded()) return words;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) words.push_back(line);
  fs::remove(out);
  return words;
}

// A folder of stand-ins for the desktop's cache tools, first on PATH while it lives: each
// adds "<its name> <its words>" as a line to `record`.
class StandInTools {
 public:
  StandInTools(const std::string& folder, const std::string& record) : record_(record) {
    fs::create_directories(folder);
    for (const char* name : {"update-desktop-database", "update-mime-database"}) {
      const std::string path = folder + "/" + name;
      std::ofstream(path) << "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> " << QuoteShellWord(record) << "\n";
      fs::permissions(path, fs::perms::owner_all);
    }
    const char* path = std::getenv("PATH");
    saved_ = path ? path : "";
    ::setenv("PATH", (folder + ":" + saved_).c_str(), 1);
  }
  ~StandInTools() { ::setenv("PATH", saved_.c_str(), 1); }
  // The lines recorded since the last call.
  std::vector<std::string> Runs() {
    std::vector<std::string> lines;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    fs::remove(record_);
    return lines;
  }

 private:
  std::string record_, saved_;
};

// The files the medium's script names: destination below the program folder and size.
std::map<std::string, std::uintmax_t> ScriptFiles(const std::string& script) {
  std::map<std::string, std::uintmax_t> files;
  std::ifstream in(script);
  for (std::string line; std::getline(in, line);) {
    // A packed file's line: "name, $InstallDir$\path, size, Z;".
    const std::size_t at = line.find(", $InstallDir$\\");
    if (at == std::string::npos || !line.ends_with(", Z;")) continue;
    const std::size_t comma = line.find(',', at + 15);
    std::string name = line.substr(at + 15, comma - at - 15);
    std::replace(name.begin(), name.end(), '\\', '/');
    files[name] = std::stoull(line.substr(comma + 1));
  }
  return files;
}

// The folders `pid` has mapped a file called `name` from.
std::set<std::string> MappedFrom(pid_t pid, const std::string& name) {
  std::set<std::string> folders;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    const std::size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const fs::path path = line.substr(slash);
    if (path.filename() == name) folders.insert(path.parent_path().string());
  }
  return folders;
}

std::string ClickedText(QWidget* w, int id) {
  return qobject_cast<QPlainTextEdit*>(ui::FindControl(w, id))->toPlainText().toStdString();
}

// Runs the uninstall command the install registered, split into words by the shell, with
// its question answered Yes and its last page (by default the notice that it is done)
// answered.
void RunRegisteredUninstall(std::vector<std::string>& unexpected, std::size_t& done,
                            const Step& last = ClickOn(109, WP_NOTICE, ID_BUTTON4)) {
  const std::vector<std::string> command = ShellWords(
      reg::ReadString(HKEY_LOCAL_MACHINE, kUninstall, "UninstallString", ""), TempDirectory() + "/uninstall-words");
  ASSERT_GT(command.size(), 1u) << "no uninstall command";
  const std::vector<Step> remove = {ClickOn(109, WP_YES_NO, ID_BUTTON3), last};
  EXPECT_EQ(RunProgram(command[0], {command.begin() + 1, command.end()}, remove, unexpected, done), 0);
  EXPECT_TRUE(unexpected.empty()) << (unexpected.empty() ? "" : unexpected.front());
  EXPECT_EQ(done, remove.size());
}

const std::vector<Step> kInstallPages = {ClickOn(110, 1, 1009),                 // licence: I agree
                                         ClickOn(105, -1, ID_NEXT),             // setup type
                                         ClickOn(103, -1, ID_NEXT),             // location
                                         ClickOn(110, 5, 1009),                 // summary: install
                                         ClickOn(109, WP_YES_NO, ID_BUTTON4)};  // read the readme? No

// The install pages with another program folder: the options page's program panel's
// Browse, the folder typed, made when asked.
std::vector<Step> InstallPagesInto(const std::string& folder) {
  std::vector<Step> pages = kInstallPages;
  pages.insert(pages.begin() + 2,
               {{103, -1, [](QWidget* w) { Click(static_cast<COptionsPage*>(w)->ProgramPanel(), 1014); }},
                {111, CHOOSE_DESTINATION,
                 [folder](QWidget* w) {
                   static_cast<CFolderChooser*>(w)->PathField()->setText(QString::fromStdString(folder));
                   Click(w, ID_BUTTON4);
                 }},
                ClickOn(109, WP_YES_NO, ID_BUTTON3)});
  return pages;
}

// A notice: its text added to `text`, then OK.
Step NoticeInto(QString& text) {
  return {109, WP_NOTICE, [&text](QWidget* w) {
            for (QLabel* l : w->findChildren<QLabel*>()) text += l->text();
            Click(w, ID_BUTTON4);
          }};
}

// The process running `program` (by its executable's path); 0 when none does.
pid_t RunningProgram(const std::string& program) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(e.path() / "exe", ec) == program) return static_cast<pid_t>(std::stoi(name));
  }
  return 0;
}

// "gio open" of `file`, as a file manager opens it: false when gio says it could not.
bool DesktopOpens(const std::string& gio, const std::string& file) {
  return RunProcess(gio, {"open", file}, kWaitMs).Succeeded();
}

// The desktop opens `file` with the installed editor `editor`, which opens it: stopped
// once it runs, it has the file first in its list of recent files.
void ExpectTheDesktopOpensItInTheEditor(const std::string& gio, const std::string& file, const std::string& editor) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);  // the editor gio starts shows its window there
  // What gio and the editor cache stays out of the home the tests compare.
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const std::string saved = cache ? cache : "";
  ::setenv("XDG_CACHE_HOME", (TempDirectory() + "/cache").c_str(), 1);
  const bool opened = DesktopOpens(gio, file);
  if (cache) ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  else ::unsetenv("XDG_CACHE_HOME");
  ASSERT_TRUE(opened);
  pid_t pid = 0;
  const std::string socket = PathJoin(RuntimeDirectory(), std::string(orbiedit::kInstanceName) + ".sock");
  ASSERT_TRUE(rt::WaitUntil([&] { return (pid = RunningProgram(editor)) > 0 && rt::UnixSocketAccepts(socket); },
                            kWaitMs))
      << "no editor runs from " << editor;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  ASSERT_GE(pidfd, 0);
  ::kill(pid, SIGTERM);
  pollfd ended{pidfd, POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, kWaitMs), 1) << "the editor did not end";
  ::close(pidfd);
  EXPECT_EQ(reg::ReadString(HKEY_CURRENT_USER, orbiedit::kRecentFilesKey, "File1", ""), file);
}

// The medium the target built and a sandboxed home, with what it held before.
class SetupMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(media + "/Install.Vox")) << "the media target has not built " << media;
    homeBefore = TreeContents(home);
    registryBefore = DumpRegistry();
  }
  // The home as it was, and no registry value the test did not find names `folder`.
  void ExpectNothingLeftOf(const std::string& folder) {
    EXPECT_EQ(TreeContents(home), homeBefore);
    for (const auto& [name, value] : DumpRegistry().values) {
      if (registryBefore.values.count(name)) continue;
      EXPECT_EQ(value.find(folder), std::string::npos) << name << " names the removed folder";
    }
  }
  // The install `pages` run from the medium while `server` serves, its last page the restart
  // page answered Yes: setup ends well after every page, that server ends and another one
  // serves. The new one's pid; 0 when none came.
  pid_t InstallRestarting(const std::vector<Step>& pages, rt::MsgpumpServer& server) {
    const pid_t first = server.pid();
    EXPECT_EQ(RunProgram(media + "/setup", {}, pages, unexpected, done), 0);
    EXPECT_TRUE(unexpected.empty()) << (unexpected.empty() ? "" : unexpected.front());
    EXPECT_EQ(done, pages.size()) << "the restart page was not shown";
    EXPECT_EQ(server.Wait(), 0) << server.Output();
    pid_t next = 0;
    const bool came = rt::WaitUntil(
        [&] {
          next = ipc::MutexOwner(kServerMutex);
          return next != 0 && next != first;
        },
        kWaitMs);
    EXPECT_TRUE(came) << "no new server";
    return came ? next : 0;
  }
  const std::string media = ORBI_MEDIA_DIR;
  setup::testing::Sandbox sandbox;
  const std::string home = sandbox / "home";
  std::map<std::string, std::string> homeBefore;
  RegistryDump registryBefore;
  std::vector<std::string> unexpected;
  std::size_t done = 0;
};

TEST_F(SetupMedia, TheSuiteInstallsFromItsMediumServesRestartsShowsItsStatusAndIsRemoved) {
  const std::string orbi = home + "/.local/lib/orbi";

  // --- The install, clicked through ---
  EXPECT_EQ(RunProgram(media + "/setup", {}, kInstallPages, unexpected, done), 0);
  EXPECT_TRUE(unexpected.empty()) << (unexpected.empty() ? "" : unexpected.front());
  EXPECT_EQ(done, kInstallPages.size());
  const auto files = ScriptFiles(media + "/Install.Vox");
  ASSERT_GT(files.size(), 20u);
  for (const auto& [name, size] : files) {
    std::error_code ec;
    EXPECT_EQ(fs::file_size(orbi + "/" + name, ec), size) << name;
  }
  for (const char* program : {"Msgpump32", "orbimidi-seq", "Orbihost", "Orbiedit", "TLXReg32", "setup"})
    EXPECT_EQ(::access((orbi + "/" + program).c_str(), X_OK), 0) << program;
  // Every deliverable carries this build's version block.
  for (const char* file : {"Msgpump32", "kx.so", "Dspdeck.so", "rivlink32.so", "orbimidi.so", "libVox.so", "KXCTL32.so",
                           "libTLXHWDll.so", "Orbihost", "setup", "plugins/TQE1.so"}) {
    CFileVersionInfo version;
    EXPECT_TRUE(version.Load(orbi + "/" + file)) << file;
  }
  EXPECT_TRUE(fs::exists(orbi + "/OrbiStudio.VOX"));
  const std::string menu = Bytes(home + "/.local/share/applications/OrbiStudio/Orbihost.desktop");
  EXPECT_NE(menu.find("Exec=" + orbi + "/Orbihost"), std::string::npos) << menu;
  EXPECT_NE(menu.find("\nCategories=AudioVideo;Audio;Midi;\n"), std::string::npos) << menu;
  // The editor's entry takes what the editor's own entry beside it says: it opens Orb files.
  const std::string editor = Bytes(home + "/.local/share/applications/OrbiStudio/Orbiedit.desktop");
  EXPECT_NE(editor.find("\nExec=" + orbi + "/Orbiedit %f\n"), std::string::npos) << editor;
  EXPECT_NE(editor.find("\nMimeType=application/x-orbistudio-instrument;\n"), std::string::npos) << editor;
  const std::string type = Bytes(home + "/.local/share/mime/packages/orbiedit-mime.xml");
  EXPECT_NE(type.find("<glob pattern=\"*.orb\"/>"), std::string::npos) << type;
  // Its program group is the submenu "OrbiStudio" of the desktop's applications menu.
  const std::string submenu = Bytes(home + "/.config/menus/applications-merged/corvane-OrbiStudio.menu");
  EXPECT_NE(submenu.find("<Menu>\n    <Name>OrbiStudio</Name>\n    <Directory>corvane-OrbiStudio.directory</Directory>\n"
                         "    <Include>\n      <Filename>OrbiStudio-Orbihost.desktop</Filename>\n"
                         "      <Filename>OrbiStudio-Orbiedit.desktop</Filename>\n    </Include>"),
            std::string::npos)
      << submenu;
  EXPECT_EQ(Bytes(home + "/.local/share/desktop-directories/corvane-OrbiStudio.directory"),
            "[Desktop Entry]\nType=Directory\nName=OrbiStudio\n");
  const std::string autostart = Bytes(home + "/.config/autostart/Msgpump32.desktop");
  EXPECT_NE(autostart.find("Exec=" + orbi + "/Msgpump32"), std::string::npos) << autostart;
  EXPECT_EQ(reg::ReadString(HKEY_CURRENT_USER, kSettings, "InstallDirectory", ""), orbi);
  EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, kSettings, "FirstTimeFlag", 0), 1u);
  EXPECT_EQ(Texts(HKEY_LOCAL_MACHINE, kUninstall),
            (std::vector<std::pair<std::string, std::string>>{
                {"UninstallString", orbi + "/setup /REMOVE /VOX:" + orbi + "/OrbiStudio.VOX"},
                {"MadeFolders", home + "/.local/lib"}}));  // the first folder it made
  EXPECT_EQ(Texts(HKEY_LOCAL_MACHINE, kDrivers),
            (std::vector<std::pair<std::string, std::string>>{{"midi", "orbimidi.so"}}));
  // The effect editors and converters are registered by their installed paths.
  const RegistryDump installed = DumpRegistry();
  for (const char* plugin : {"TQE1", "TQE2", "TQE3", "Smpconv", "Orbconv", "Audconv", "Diskimport"}) {
    const std::string path = orbi + "/plugins/" + plugin + ".so";
    EXPECT_TRUE(std::any_of(installed.values.begin(), installed.values.end(),
                            [&](const auto& v) { return v.second.find(path) != std::string::npos; }))
        << plugin << " is not registered";
  }

  // --- The installed server, started from the program folder, plays a client's note ---
  const std::string card = sandbox / "card";
  fs::create_directories(card);
  const std::string wavFile = card + "/note.wav", orb = sandbox / "sine.orb";
  ASSERT_TRUE(rt::WriteOrbFile(rt::SineOrbPlan(kPeriod, "Sine"), orb));
  rt::MsgpumpServer server;
  ASSERT_TRUE(server.Start({.program = orbi + "/Msgpump32", .wavFile = wavFile})) << server.Output();
  for (const char* module : {"kx.so", "Dspdeck.so", "rivlink32.so"})
    EXPECT_EQ(MappedFrom(server.pid(), module), std::set<std::string>{orbi}) << module;
  EXPECT_EQ(rt::RunChild("media_note", {orb, wavFile}), 0);

  // --- Installing again over the running server: the restart page's Yes restarts it ---
  // The installed program files stand for an older installation's.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  for (const auto& [name, size] : files) fs::last_write_time(orbi + "/" + name, old);
  std::vector<Step> again = {ClickOn(109, WP_SAME_VERSION, ID_BUTTON4)};  // Clean
  again.insert(again.end(), kInstallPages.begin(), kInstallPages.end());
  again.push_back({131, -1, [](QWidget* w) {
                     qobject_cast<QRadioButton*>(ui::FindControl(w, 1002))->setChecked(true);
                     ui::testing::Click(w, ID_FINISH);
                   }});
  EXPECT_EQ(ipc::MutexOwner(kServerMutex), server.pid());
  const pid_t second = InstallRestarting(again, server);
  EXPECT_TRUE(rt::WaitUntil([&] { return rt::RunChild("media_engine_serves") == 0; }, kWaitMs));
  if (second > 0) {
    for (const char* module : {"kx.so", "Dspdeck.so"})
      EXPECT_EQ(MappedFrom(second, module), std::set<std::string>{orbi}) << module;
  }
  const ProcessExit stop = RunProcess(orbi + "/Msgpump32", {"--stop"}, kWaitMs);
  EXPECT_TRUE(stop.Succeeded()) << stop.kind << " " << stop.code;
  EXPECT_EQ(ipc::MutexOwner(kServerMutex), 0);

  // The note the client played, in what the first server's card wrote.
  const rt::CardWav wav = rt::ReadCardWav(wavFile);
  ASSERT_NE(wav.rate, 0u) << "no complete WAV file";
  const std::vector<std::int16_t> held = rt::HeldNote(wav);
  ASSERT_FALSE(held.empty()) << "no one held note";
  EXPECT_GT(rt::RmsOf(held), 300.0);
  EXPECT_NEAR(rt::MeasuredFrequency(held) * wav.rate, kNoteHz, kNoteHz * kPitchTolerance);

  // --- "/STATUS", as the README gives it, lists every option installed and asks nothing ---
  std::string state;
  const std::vector<Step> status = {{110, WP_STATE, [&state](QWidget* w) {
    state = ClickedText(w, 1000);
    ui::testing::Click(w, ID_BUTTON4);
  }}};
  const std::string log = orbi + "/OrbiStudio.VOX";
  EXPECT_EQ(RunProgram(orbi + "/setup", {"/STATUS"}, status, unexpected, done), 0);
  EXPECT_TRUE(unexpected.empty()) << (unexpected.empty() ? "" : unexpected.front());
  EXPECT_NE(state.find("[Program : "), std::string::npos) << state;
  EXPECT_NE(state.find("[Menu : "), std::string::npos) << state;
  std::size_t items = 0, installedItems = 0;
  const std::size_t fileSettings = state.find("File Settings");
  ASSERT_NE(fileSettings, std::string::npos) << state;
  std::istringstream lines(state.substr(fileSettings, state.find("Registy Settings") - fileSettings));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.front() != '\t') continue;
    ++items;
    if (line.find(", I") != std::string::npos) ++installedItems;
  }
  EXPECT_EQ(items, files.size() + 4) << state;  // the files, the file type and the three shortcuts
  EXPECT_EQ(installedItems, items) << state;

  // --- The uninstall command the install registered, the installed server running: Yes on
  // its last page stops that server. Nothing of it is left in the home, the folders it made
  // on the way included ---
  rt::MsgpumpServer third;
  ASSERT_TRUE(third.Start({.program = orbi + "/Msgpump32", .wavFile = card + "/after.wav"})) << third.Output();
  QString stopChoice;
  RunRegisteredUninstall(unexpected, done, {131, -1, [&stopChoice](QWidget* w) {
                                              auto* yes = qobject_cast<QRadioButton*>(ui::FindControl(w, 1002));
                                              stopChoice = yes->text();
                                              yes->setChecked(true);
                                              ui::testing::Click(w, ID_FINISH);
                                            }});
  EXPECT_EQ(stopChoice.toStdString(), "&Yes, I want to stop the engine server now.");
  EXPECT_EQ(ipc::MutexOwner(kServerMutex), 0) << "the server of the removed programs runs on";
  EXPECT_EQ(third.Wait(), 0) << third.Output();
  EXPECT_EQ(TreeContents(home), homeBefore);
  // Only what the programs wrote while running is left: values of the server's and the
  // client's own, none of the installer's.
  const RegistryDump after = DumpRegistry();
  for (const auto& [name, value] : after.values) {
    if (registryBefore.values.count(name)) continue;
    EXPECT_EQ(name.find("Uninstall"), std::string::npos) << name;
    EXPECT_EQ(name.find("Drivers32"), std::string::npos) << name;
    EXPECT_EQ(name.find("InstallDirectory"), std::string::npos) << name;
    EXPECT_EQ(name.find("FirstTimeFlag"), std::string::npos) << name;
    EXPECT_EQ(value.find(orbi), std::string::npos) << name << " names the removed folder";
  }
}

// Installed from the medium into a folder the user browses to: the menu entry, the log and
// the uninstall command name it, and that command takes everything away again.
TEST_F(SetupMedia, AnotherFolderIsInstalledAndRemovedByItsUninstallCommand) {
  const std::string other = home + "/Apps/OrbiStudio";
  const std::vector<Step> pages = InstallPagesInto(other);
  EXPECT_EQ(RunProgram(media + "/setup", {}, pages, unexpected, done), 0);
  EXPECT_TRUE(unexpected.empty()) << (unexpected.empty() ? "" : unexpected.front());
  EXPECT_EQ(done, pages.size());
  EXPECT_FALSE(fs::exists(home + "/.local/lib/orbi"));
  EXPECT_EQ(::access((other + "/Orbihost").c_str(), X_OK), 0);
  const std::string menu = Bytes(home + "/.local/share/applications/OrbiStudio/Orbihost.desktop");
  EXPECT_NE(menu.find("Exec=" + other + "/Orbihost"), std::string::npos) << menu;
  EXPECT_NE(menu.find("\nCategories="), std::string::npos) << menu;
  EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, kUninstall, "UninstallString", ""),
            other + "/setup /REMOVE /VOX:" + other + "/OrbiStudio.VOX");
  EXPECT_EQ(Bytes(other + "/OrbiStudio.VOX").find(home + "/.local/lib/orbi"), std::string::npos);

  RunRegisteredUninstall(unexpected, done);
  ExpectNothingLeftOf(other);
}

// The uninstall's last page answered No: the installed server runs on from the removed
// files. The next install finds the server running other files than the ones it installed
// and offers the restart; Yes stops it and starts the installed server, the one the autostart
// entry's Exec names (the folder's name holds characters an Exec line quotes).
TEST_F(SetupMedia, AServerLeftRunningByARemovalIsRestartedByTheNextInstall) {
  const std::string orbi = home + "/My Apps (it's 100%)/OrbiStudio", program = orbi + "/Msgpump32";
  const std::vector<Step> pages = InstallPagesInto(orbi);
  EXPECT_EQ(RunProgram(media + "/setup", {}, pages, unexpected, done), 0);
  ASSERT_TRUE(unexpected.empty()) << unexpected.front();
  const std::string autostart = Bytes(home + "/.config/autostart/Msgpump32.desktop");
  const std::optional<std::string> exec = rt::DesktopEntryKey(autostart, "Exec");
  ASSERT_TRUE(exec) << autostart;
  EXPECT_EQ(rt::DesktopExecWords(*exec), std::optional(std::vector<std::string>{program})) << autostart;

  rt::MsgpumpServer removed;
  ASSERT_TRUE(removed.Start({.program = program, .wavFile = sandbox / "card.wav"})) << removed.Output();
  const pid_t first = removed.pid();
  const auto restartPage = [](int choice) {
    return Step{131, -1, [choice](QWidget* w) {
                  qobject_cast<QRadioButton*>(ui::FindControl(w, choice))->setChecked(true);
                  ui::testing::Click(w, ID_FINISH);
                }};
  };
  RunRegisteredUninstall(unexpected, done, restartPage(1001));  // No
  ASSERT_EQ(ipc::MutexOwner(kServerMutex), first);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(first) + "/exe").string(), program + " (deleted)");

  std::vector<Step> again = pages;
  again.push_back(restartPage(1002));  // Yes
  const pid_t installed = InstallRestarting(again, removed);
  if (installed > 0) {
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(installed) + "/exe").string(), program);
    const ProcessExit stop = RunProcess(program, {"--stop"}, kWaitMs);
    EXPECT_TRUE(stop.Succeeded()) << stop.kind << " " << stop.code;
  }
}

// Installed into a folder with a blank in its name. The wave converter programs lie beside
// the installed library and reformat a wave through it. "/REMOVE" given anything but the
// install log changes nothing and claims nothing. The registered command, split by the
// shell and killed halfway through the removal, finishes it when run again.
TEST_F(SetupMedia, AFolderWithABlankConvertsRefusesScriptsAndFinishesAKilledRemoval) {
  const std::string other = home + "/My Apps/OrbiStudio";
  EXPECT_EQ(RunProgram(media + "/setup", {}, InstallPagesInto(other), unexpected, done), 0);
  EXPECT_TRUE(unexpected.empty()) << (unexpected.empty() ? "" : unexpected.front());
  ASSERT_EQ(::access((other + "/setup").c_str(), X_OK), 0);

  // --- A 24-bit wave made 16-bit by a program in the program folder, through the
  // installed library and converter programs ---
  const auto files = ScriptFiles(media + "/Install.Vox");
  for (const char* program : {"W2416", "DXLW16", "DXLW24", "WDXL16", "WDXL24"}) {
    EXPECT_EQ(::access((other + "/" + program).c_str(), X_OK), 0) << program;
    EXPECT_EQ(files.count(program), 1u) << program << " is not in the medium's script";
  }
  const std::string probe = other + "/reformat-probe";
  fs::copy_file("/proc/self/exe", probe);
  ::setenv("LD_LIBRARY_PATH", other.c_str(), 1);
  const ProcessExit reformat = RunProcess(probe, {"--orbi-child=media_reformat", sandbox / "waves", other}, kWaitMs);
  ::unsetenv("LD_LIBRARY_PATH");
  fs::remove(probe);
  EXPECT_TRUE(reformat.Succeeded()) << reformat.kind << " " << reformat.code;

  // --- "/REMOVE" without the install log ---
  const auto installedTree = TreeStamps(home);
  const RegistryDump installedRegistry = DumpRegistry();
  const std::string script = Bytes(media + "/Install.Vox");
  struct NoLog {
    const char* name;
    std::string program;
    std::vector<std::string> words;
  };
  for (const NoLog& c : {NoLog{"run from the medium", media + "/setup", {"/REMOVE"}},
                         NoLog{"the medium's script", media + "/setup", {"/REMOVE", "/VOX:" + media + "/Install.Vox"}},
                         NoLog{"a missing file", other + "/setup", {"/REMOVE", "/VOX:" + (sandbox / "gone.VOX")}}}) {
    SCOPED_TRACE(c.name);
    QString notice;
    const std::vector<Step> steps = {NoticeInto(notice)};
    EXPECT_EQ(RunProgram(c.program, c.words, steps, unexpected, done), 1);
    EXPECT_TRUE(unexpected.empty()) << (unexpected.empty() ? "" : unexpected.front());
    EXPECT_EQ(notice.indexOf(QStringLiteral("success")), -1) << notice.toStdString();
    EXPECT_NE(notice.indexOf(QStringLiteral("Nothing was removed")), -1) << notice.toStdString();
    EXPECT_EQ(Bytes(media + "/Install.Vox"), script);
    EXPECT_EQ(TreeStamps(home), installedTree);
    const RegistryDump registry = DumpRegistry();
    EXPECT_EQ(registry.keys, installedRegistry.keys);
    EXPECT_EQ(registry.values, installedRegistry.values);
  }

  // --- The registered command, through the shell, killed halfway ---
  const std::string command = reg::ReadString(HKEY_LOCAL_MACHINE, kUninstall, "UninstallString", "");
  const std::vector<std::string> words = ShellWords(command, sandbox / "words");
  ASSERT_EQ(words, (std::vector<std::string>{other + "/setup", "/REMOVE", "/VOX:" + other + "/OrbiStudio.VOX"}))
      << command;
  std::vector<std::string> killed = {other, std::to_string(files.size() / 2)};
  killed.insert(killed.end(), words.begin(), words.end());
  EXPECT_EQ(rt::RunChild("media_killed_removal", killed), 128 + SIGKILL);
  std::size_t left = 0;
  for (const auto& e : fs::recursive_directory_iterator(other)) left += e.is_regular_file() ? 1 : 0;
  EXPECT_LT(left, files.size()) << "killed before the removal began";
  // The installed program still starts: the loader finds every library it needs.
  const ProcessExit loads =
      RunProcess("/bin/sh", {"-c", "ldd \"$0\" > /dev/null && ! ldd \"$0\" | grep 'not found'", other + "/setup"},
                 kWaitMs);
  EXPECT_TRUE(loads.Succeeded()) << loads.kind << " " << loads.code;

  QString notice;
  const std::vector<Step> again = {NoticeInto(notice)};
  EXPECT_EQ(RunProgram(words[0], {words.begin() + 1, words.end()}, again, unexpected, done), 0);
  EXPECT_TRUE(unexpected.empty()) << (unexpected.empty() ? "" : unexpected.front());
  EXPECT_NE(notice.indexOf(QStringLiteral("finished")), -1) << notice.toStdString();
  ExpectNothingLeftOf(other);
}

// The install from the medium fails after its registrations (the log cannot be written:
// a folder stands where it goes): the registry is exactly as before, keys and values,
// with no entry of its effect editors and converters left.
TEST_F(SetupMedia, AnInstallFailingAfterItsRegistrationsLeavesTheRegistryAsItWas) {
  const std::string orbi = home + "/.local/lib/orbi";
  fs::create_directories(orbi + "/OrbiStudio.VOX");
  const auto treeBefore = TreeContents(home);
  QString notices;
  std::vector<Step> pages = kInstallPages;
  pages.pop_back();  // no readme question: the install does not end
  for (int i = 0; i < 2; ++i) pages.push_back(NoticeInto(notices));
  EXPECT_EQ(RunProgram(media + "/setup", {}, pages, unexpected, done), 1);
  EXPECT_TRUE(unexpected.empty()) << (unexpected.empty() ? "" : unexpected.front());
  EXPECT_EQ(done, pages.size());
  EXPECT_NE(notices.indexOf(QStringLiteral("took back what it had done")), -1) << notices.toStdString();
  const RegistryDump registry = DumpRegistry();
  EXPECT_EQ(registry.keys, registryBefore.keys);
  EXPECT_EQ(registry.values, registryBefore.values);
  for (int c = kComponentFirstCategory; c <= kComponentLastCategory; c += kComponentCategoryStep)
    EXPECT_EQ(GetComponentCount(c), 0) << orbi::comp::CategoryKey(c);
  EXPECT_EQ(TreeContents(home), treeBefore);
}

// The install and the uninstall make the desktop's caches of the file types again: the
// tools on PATH are run on the applications folder (which holds an entry of the user's own)
// and on the MIME folder while it holds a file type. With the real tools the caches name the
// editor's entry and its type; once the uninstall leaves no entry and no type there, the
// caches of nothing go with the folders.
TEST_F(SetupMedia, InstallAndUninstallRefreshTheDesktopsCaches) {
  const std::string applications = home + "/.local/share/applications", mime = home + "/.local/share/mime";
  fs::create_directories(applications);
  std::ofstream(applications + "/viewer.desktop")
      << "[Desktop Entry]\nType=Application\nName=Viewer\nExec=/bin/true %f\nMimeType=text/x-viewed;\n";
  homeBefore = TreeContents(home);
  const std::string realDesktop = FindProgramOnPath("update-desktop-database");
  const std::string realMime = FindProgramOnPath("update-mime-database");
  {
    StandInTools tools(sandbox / "tools", sandbox / "runs.txt");
    EXPECT_EQ(RunProgram(media + "/setup", {}, kInstallPages, unexpected, done), 0);
    EXPECT_TRUE(unexpected.empty()) << (unexpected.empty() ? "" : unexpected.front());
    EXPECT_EQ(tools.Runs(), (std::vector<std::string>{"update-desktop-database " + applications,
                                                      "update-mime-database " + mime}));
    RunRegisteredUninstall(unexpected, done);
    EXPECT_EQ(tools.Runs(), std::vector<std::string>{"update-desktop-database " + applications});
    EXPECT_EQ(TreeContents(home), homeBefore);
  }
  if (realDesktop.empty() || realMime.empty()) GTEST_SKIP() << "no desktop-file-utils or shared-mime-info";
  EXPECT_EQ(RunProgram(media + "/setup", {}, kInstallPages, unexpected, done), 0);
  EXPECT_EQ(Bytes(applications + "/mimeinfo.cache"),
            "[MIME Cache]\napplication/x-orbistudio-instrument=OrbiStudio-Orbiedit.desktop;\n"
            "text/x-viewed=viewer.desktop;\n");
  EXPECT_NE(Bytes(mime + "/globs2").find(":application/x-orbistudio-instrument:*.orb"), std::string::npos)
      << Bytes(mime + "/globs2");
  fs::remove(applications + "/viewer.desktop");
  RunRegisteredUninstall(unexpected, done);
  EXPECT_FALSE(fs::exists(applications + "/mimeinfo.cache"));
  EXPECT_TRUE(fs::is_empty(applications));
  EXPECT_FALSE(fs::exists(mime)) << "the MIME folder the install made";
}

// `cmake --install` of the editor makes both caches of the prefix again: with stand-in tools
// first on PATH each is run on its folder; with the real ones the editor's entry opens
// "*.orb" files and the file type is known.
TEST_F(SetupMedia, TheEditorsInstallRefreshesTheDesktopsCaches) {
  const std::string prefix = sandbox / "prefix", data = prefix + "/share";
  const auto install = [&] {
    const ProcessExit e =
        RunProcess(ORBI_CMAKE, {"--install", ORBI_BINARY_DIR, "--prefix", prefix, "--component", "Orbiedit"}, kWaitMs);
    EXPECT_TRUE(e.Succeeded()) << e.kind << " " << e.code;
  };
  const std::string realDesktop = FindProgramOnPath("update-desktop-database");
  const std::string realMime = FindProgramOnPath("update-mime-database");
  {
    StandInTools tools(sandbox / "tools", sandbox / "runs.txt");
    install();
    EXPECT_EQ(tools.Runs(), (std::vector<std::string>{"update-desktop-database " + data + "/applications",
                                                      "update-mime-database " + data + "/mime"}));
  }
  if (realDesktop.empty() || realMime.empty()) GTEST_SKIP() << "no desktop-file-utils or shared-mime-info";
  install();
  EXPECT_EQ(Bytes(data + "/applications/mimeinfo.cache"),
            "[MIME Cache]\napplication/x-orbistudio-instrument=Orbiedit.desktop;\n");
  EXPECT_TRUE(fs::exists(data + "/mime/mime.cache"));
  EXPECT_NE(Bytes(data + "/mime/globs2").find(":application/x-orbistudio-instrument:*.orb"), std::string::npos)
      << Bytes(data + "/mime/globs2");
}

// An Orb file in a folder with a blank, opened from the desktop as a file manager opens it
// ("gio open"). After `cmake --install` into ~/.local the installed editor starts with it.
TEST_F(SetupMedia, AnOrbFileOpenedFromTheDesktopStartsTheEditorCmakeInstalled) {
  const std::string gio = FindProgramOnPath("gio");
  if (gio.empty()) GTEST_SKIP() << "no gio on PATH (libglib2.0-bin)";
  const std::string prefix = home + "/.local", orb = home + "/My Orbs/sine.orb";
  fs::create_directories(home + "/My Orbs");
  ASSERT_TRUE(rt::WriteOrbFile(rt::SineOrbPlan(kPeriod, "Sine"), orb));
  const ProcessExit install =
      RunProcess(ORBI_CMAKE, {"--install", ORBI_BINARY_DIR, "--prefix", prefix, "--component", "Orbiedit"}, kWaitMs);
  ASSERT_TRUE(install.Succeeded()) << install.kind << " " << install.code;
  ExpectTheDesktopOpensItInTheEditor(gio, orb, prefix + "/" ORBI_INSTALL_DIR "/Orbiedit");
}

// The same after the medium's install: its menu entry of the editor opens the file. Its
// uninstall takes the entry and the file type away: the desktop no longer opens the file.
TEST_F(SetupMedia, AnOrbFileOpenedFromTheDesktopStartsTheEditorTheMediumInstalled) {
  const std::string gio = FindProgramOnPath("gio");
  if (gio.empty()) GTEST_SKIP() << "no gio on PATH (libglib2.0-bin)";
  EXPECT_EQ(RunProgram(media + "/setup", {}, kInstallPages, unexpected, done), 0);
  EXPECT_TRUE(unexpected.empty()) << (unexpected.empty() ? "" : unexpected.front());
  const std::string orb = sandbox / "My Orbs/sine.orb";
  fs::create_directories(sandbox / "My Orbs");
  ASSERT_TRUE(rt::WriteOrbFile(rt::SineOrbPlan(kPeriod, "Sine"), orb));
  ExpectTheDesktopOpensItInTheEditor(gio, orb, home + "/.local/lib/orbi/Orbiedit");

  RunRegisteredUninstall(unexpected, done);
  EXPECT_EQ(TreeContents(home), homeBefore);
  EXPECT_FALSE(DesktopOpens(gio, orb));
}

}  // namespace
}  // namespace orbi::setup::app
