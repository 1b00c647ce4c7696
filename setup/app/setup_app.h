// The installer program: its command line and script path, the local copy it runs from
// when started from removable, CD-ROM or remote media, its full-screen frame with the
// banner, the runs of its three modes and the engine server's restart after them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/base.h"

class QWidget;

namespace orbi::setup::app {

enum class SetupMode { Install, Remove, Status };

struct CommandLine {
  SetupMode mode = SetupMode::Install;
  // The text after "/VOX:" (the rest of its word and every later word, joined by blanks);
  // empty without the switch.
  std::string vox;
};

// The words after the program's path. "/REMOVE" and "/STATUS" are switches only as whole
// words before "/VOX:" ("/REMOVE" wins); no word after "/VOX:" is one.
CommandLine ParseCommandLine(const std::vector<std::string>& words);

// The script path, whose folder is PROGDIR: the "/VOX:" text, else the program's path;
// a path without ".VOX" names "Install.Vox" in its folder.
std::string ScriptPathFor(const std::string& programPath, const std::string& vox);

// The shared libraries of `folder` that the process has mapped, from a text in the
// /proc/self/maps format; each once, in the order first seen.
std::vector<std::string> LoadedLibrariesIn(const std::string& folder, std::string_view maps);

// What the local copy decision reads and does; the defaults read this process's mount
// table and maps and start the copy detached.
struct LocalCopyHooks {
  std::function<UINT(const std::string& folder)> driveType;
  std::function<std::string()> maps;
  std::function<bool(const std::string& program, const std::vector<std::string>& args)> start;
  std::string tempFolder;  // where the private folder is made (empty: the system's)
};
LocalCopyHooks DefaultLocalCopyHooks();

enum class LocalCopy { RunHere, Started, Failed };
// Runs in place unless the program's folder lies on a CD-ROM, removable or remote file
// system. Otherwise copies the program and the libraries of its folder it has loaded into
// a private folder made for it (`copyFolder`) and starts the copy there with "/VOX:" and
// the script path as one argument. A failed copy leaves no folder behind.
LocalCopy RunFromLocalCopy(const std::string& programPath, const std::string& scriptPath, const LocalCopyHooks& hooks,
                           std::string* copyFolder = nullptr);

extern const char* const kCopyFailed;
// The local copy's failure in the information box.
int ReportCopyFailure(QWidget* owner = nullptr);

// Yes on the restart page. The engine server of this user's runtime folder is stopped as
// `Msgpump32 --stop` stops it (waiting at most `stopBoundMs` for its end); after an install
// the program directory's (host form) Msgpump32 is then started detached, while after a
// removal nothing is left to start. A failure is said in the information box (owned by
// `owner`); false then.
enum class ServerRestart { StopAndStartInstalled, StopOnly };
inline constexpr int kServerStopBoundMs = 60000;
bool RestartEngineServer(const std::string& programDirectory, ServerRestart what,
                         int stopBoundMs = kServerStopBoundMs, QWidget* owner = nullptr);

// The whole program after the application object is made: the user's folders checked,
// the local copy, the mode's run, the restart. The process's exit code.
int RunSetup(const std::string& programPath, const std::vector<std::string>& words,
             const LocalCopyHooks& hooks = DefaultLocalCopyHooks());

}  // namespace orbi::setup::app
