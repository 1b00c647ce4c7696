// Private folders and files for the engine's tests.
#pragma once

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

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

}  // namespace orbi::setup::testing
