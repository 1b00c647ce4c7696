// Cabinets as the reader meets them: whatever the bytes, reading the header and copying
// every file ends, and nothing is written outside the destination folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/cabinet/cabinet.h"

namespace {

class TakeAll final : public orbi::cabinet::ICopyNotify {
 public:
  bool FileToCopy(const orbi::cabinet::StoredFile&) override { return true; }
  void Written(std::size_t) override {}
  void FileComplete(const orbi::cabinet::StoredFile&, const std::string&) override {}
  bool NextCabinet(const std::string&, int, std::string&) override { return false; }
};

// A folder of its own for one input, removed with it; only a run that stops inside an
// input (a finding) leaves one.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/cabinet-fuzz-XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    root_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  const Scratch scratch;
  const fs::path& root = scratch.root();
  const fs::path cab = root / "Set1.Cab";
  const fs::path dest = root / "out";
  fs::create_directory(dest);
  std::ofstream(cab, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                 static_cast<std::streamsize>(size));
  auto context = orbi::cabinet::CContext::Create();
  if (!context) std::abort();
  orbi::cabinet::CabinetHeader header;
  if (context->ReadHeader(cab, header)) {
    TakeAll notify;
    context->Copy(cab, header.setId, dest, notify);
  }
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(root)) {
    ++entries;
    if (e.path() != cab && e.path() != dest) std::abort();
  }
  for (const auto& e : fs::recursive_directory_iterator(dest))
    if (!e.is_regular_file() || e.path().parent_path() != dest) std::abort();
  if (entries > 2) std::abort();
  return 0;
}
