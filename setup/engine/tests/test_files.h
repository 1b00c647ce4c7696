// Private folders and files for the engine's tests.
#pragma once

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "setup/engine/installengine.h"
#include "setup/script/installscript.h"

namespace orbi::setup::testing {

class Folder {
 public:
  Folder() {
    char pattern[] = "/tmp/setup-engine-test-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Host form of a name in the folder.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Script form ("/" or "\" in `name`).
  std::string script(std::string name) const {
    for (char& c : name)
      if (c == '/') c = '\\';
    return ToScriptPath(path_) + "\\" + name;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Writes a file (its folders made), with a mode and, when given, a modification time.
inline void Write(const std::string& path, const std::string& bytes, mode_t mode = 0644, std::time_t mtime = 0) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  ::chmod(path.c_str(), mode);
  if (mtime) {
    timespec t[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), t, 0);
  }
}

// A size and a hash of some bytes.
inline std::string Digest(const std::string& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return std::to_string(bytes.size()) + ":" + std::to_string(h);
}

// Every entry under a folder: path, octal mode, and for files their modification time and
// the digest of their bytes.
inline std::string Tree(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> lines;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    char mode[16];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode));
    std::string line = fs::relative(e.path(), root).string() + " " + mode;
    if (S_ISREG(st.st_mode)) line += " " + std::to_string(st.st_mtime) + " " + Digest(Bytes(e.path()));
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Every file, folder and link below `root` (its path below it) with what `describe` says of it.
inline std::map<std::string, std::string> TreeOf(
    const std::string& root, const std::function<std::string(const std::string& path, const struct stat&)>& describe) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string path = it->path().string();
    struct stat st {};
    ::lstat(path.c_str(), &st);
    tree[path.substr(root.size())] = describe(path, st);
  }
  return tree;
}

// Every file, folder and link below `root`: kind, mode and contents (a link's target).
inline std::map<std::string, std::string> TreeContents(const std::string& root) {
  return TreeOf(root, [](const std::string& path, const struct stat& st) {
    std::string what = std::to_string(st.st_mode) + ":";
    if (S_ISLNK(st.st_mode)) what += "link " + std::filesystem::read_symlink(path).string();
    else if (S_ISREG(st.st_mode)) what += Bytes(path);
    return what;
  });
}

// Every file, folder and link below `root` with what a change to it changes: mode, size,
// inode and the times of its last write and last change (which no process can set back).
// Nothing is read, so it costs little on a tree of large files.
inline std::map<std::string, std::string> TreeStamps(const std::string& root) {
  return TreeOf(root, [](const std::string&, const struct stat& st) {
    char stamp[128];
    std::snprintf(stamp, sizeof stamp, "%o %lld %llu %lld.%09ld %lld.%09ld", static_cast<unsigned>(st.st_mode),
                  static_cast<long long>(st.st_size), static_cast<unsigned long long>(st.st_ino),
                  static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec, static_cast<long long>(st.st_ctim.tv_sec),
                  st.st_ctim.tv_nsec);
    return std::string(stamp);
  });
}

// A progress page that answers from lists and records what it is told. `onProgress` runs
// at each report (a test stops the worker there).
class Page final : public IInstallSink {
 public:
  void Progress(std::int64_t bytes) override {
    progress += bytes;
    ++reports;
    if (onProgress) onProgress(progress);
  }
  void Done() override { ++done; }
  void Failed(const std::string& report) override { failed.push_back(report); }
  void Media(int disc, std::string& path) override {
    media.push_back(std::to_string(disc) + " " + path);
    path = mediaAnswers.empty() ? "&Skip" : mediaAnswers.front();
    if (!mediaAnswers.empty()) mediaAnswers.erase(mediaAnswers.begin());
  }
  int Overwrite(const std::string& destination) override {
    questions.push_back(destination);
    return overwriteAnswer;
  }

  std::int64_t progress = 0;
  int reports = 0, done = 0;
  std::vector<std::string> failed, media, questions, mediaAnswers;
  int overwriteAnswer = PR_NONE;
  std::function<void(std::int64_t)> onProgress;
};

}  // namespace orbi::setup::testing
