// The installer's command line, its script path, and the local copy it runs from.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process/process.h"
#include "setup/app/setup_app.h"

namespace orbi::setup::app {

// The words are scanned once, left to right, until the first that starts with "/VOX:". The mode is
// settled only after the loop, so the order of the two switches does not matter.
CommandLine ParseCommandLine(const std::vector<std::string>& words) {
  CommandLine line;
  bool remove = false, status = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.rfind("/VOX:", 0) == 0) {
      line.vox = w.substr(5);
      // A path with blanks reaches the program as several words, so they are joined again:
      // "/VOX:/home/u/my" and "media/Install.Vox" give "/home/u/my media/Install.Vox".
      for (std::size_t j = i + 1; j < words.size(); ++j) line.vox += " " + words[j];
      break;
    }
    if (w == "/REMOVE") remove = true;
    else if (w == "/STATUS") status = true;
  }
  line.mode = remove ? SetupMode::Remove : status ? SetupMode::Status : SetupMode::Install;
  return line;
}

std::string ScriptPathFor(const std::string& programPath, const std::string& vox) {
  const std::string path = vox.empty() ? programPath : vox;
  // The match is case-sensitive: "/media/cd/other.vox" does not pass and becomes
  // "/media/cd/Install.Vox".
  if (path.find(".VOX") != std::string::npos) return path;
  const std::size_t slash = path.find_last_of("/\\");
  // For "/media/cd/setup" the last slash is at 9, so the first 10 characters, "/media/cd/", are
  // kept. A bare name gives a relative "Install.Vox".
  return slash == std::string::npos ? "Install.Vox" : path.substr(0, slash + 1) + "Install.Vox";
}

std::vector<std::string> LoadedLibrariesIn(const std::string& folder, std::string_view maps) {
  std::vector<std::string> found;
  std::istringstream in{std::string(maps)};
  std::string line;
  while (std::getline(in, line)) {
    // address perms offset dev inode path: the path is what follows the fifth field.
    std::istringstream fields(line);
    std::string skip;
    // The condition does the reading; the body stays empty.
    for (int i = 0; i < 5 && fields >> skip; ++i) {
    }
    std::string path;
    // Taking the rest of the line keeps blanks inside a path. A mapping without a file leaves the
    // path empty, and the next test drops it.
    std::getline(fields >> std::ws, path);
    if (path.empty() || path[0] != '/' || PathFolder(path) != folder) continue;
    const std::string name = PathName(path);
    if (name.find(".so") == std::string::npos) continue;
    // A library has one line for each mapped segment, so repeats are normal.
    bool seen = false;
    for (const std::string& f : found) seen = seen || f == path;
    if (!seen) found.push_back(path);
  }
  return found;
}

namespace {

std::string ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Copies `from` to `to` (made new, owner only), with the program's execute bit; false
// unless every byte arrived.
bool CopyFile(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  // The size must be known before the target is made, because the last check needs it. O_EXCL
  // makes an existing name fail instead of being overwritten.
  const int out = ::fstat(in, &st) == 0 ? ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700) : -1;
  bool ok = out >= 0;
  char buffer[65534];
  off_t written = 0;
  while (ok) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      ok = false;
      break;
    }
    // A write may take fewer bytes than asked, so it resumes at `at` until the block is out.
    for (ssize_t at = 0; ok && at < n;) {
      const ssize_t w = ::write(out, buffer + at, static_cast<std::size_t>(n - at));
      if (w <= 0) ok = false;
      else at += w, written += w;
    }
  }
  // Some file systems report a failed write only at close.
  if (out >= 0 && ::close(out) != 0) ok = false;
  ::close(in);
  return ok && written == st.st_size;
}

}  // namespace

LocalCopyHooks DefaultLocalCopyHooks() {
  LocalCopyHooks hooks;
  hooks.driveType = [](const std::string& folder) {
    // Links are resolved first, since the mount table lists real mount points.
    return DriveTypeOfFolder(CanonicalPath(folder), ReadAll("/proc/self/mounts"));
  };
  hooks.maps = [] { return ReadAll("/proc/self/maps"); };
  hooks.start = [](const std::string& program, const std::vector<std::string>& args) {
    return StartDetached(program, args);
  };
  return hooks;
}

LocalCopy RunFromLocalCopy(const std::string& programPath, const std::string& scriptPath, const LocalCopyHooks& hooks,
                           std::string* copyFolder) {
  const std::string folder = PathFolder(programPath);
  const UINT kind = hooks.driveType(folder);
  if (kind != DRIVE_CDROM && kind != DRIVE_REMOVABLE && kind != DRIVE_REMOTE) return LocalCopy::RunHere;

  // mkdtemp puts the unique name into this same string, so `target` is taken only afterwards.
  std::string pattern = PathJoin(hooks.tempFolder.empty() ? TempDirectory() : hooks.tempFolder, "orbi-setup-XXXXXX");
  if (!::mkdtemp(pattern.data())) return LocalCopy::Failed;
  const std::string target = pattern;
  std::vector<std::string> files = LoadedLibrariesIn(folder, hooks.maps());
  // The library list holds names with ".so" only, so the program is added here.
  files.insert(files.begin(), programPath);
  bool ok = true;
  for (const std::string& file : files) ok = ok && CopyFile(file, PathJoin(target, PathName(file)));
  const std::string copy = PathJoin(target, PathName(programPath));
  // The script path still names the original medium, so the copy finds its script there.
  if (ok) ok = hooks.start(copy, {"/VOX:" + scriptPath});
  if (!ok) {
    std::error_code ec;
    // With an error code the removal does not throw, and the caller still gets Failed.
    std::filesystem::remove_all(target, ec);
    return LocalCopy::Failed;
  }
  if (copyFolder) *copyFolder = target;
  return LocalCopy::Started;
}

const char* const kCopyFailed =
    "Setup was unable to create intialize a local copy to continue execution.  Please verify that there is "
    "sufficient free space and that there is not already another setup running.";

}  // namespace orbi::setup::app
