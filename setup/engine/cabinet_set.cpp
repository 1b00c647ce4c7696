// The cabinet set over platform/cabinet.
#include "setup/engine/cabinet_set.h"

#include <sys/stat.h>

namespace orbi::setup {
namespace {

// Copies the files an install script wants out of a numbered set of cabinets. ExtractItems runs
// the whole path: it collects file names, opens and checks the first cabinet, copies, and closes.
// During the copy the decompressor calls back into Notify, which picks the files, reports progress
// and finds the next cabinet through the host. Names are compared in lower case, with only ASCII
// letters folded. A step that returns false through Fail or CopyWanted leaves its reason in
// error_, which Close does not clear.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

}  // namespace

class CCabinetSet::Notify final : public cabinet::ICopyNotify {
 public:
  explicit Notify(CCabinetSet& set) : set_(set) {}
  bool FileToCopy(const cabinet::StoredFile& file) override {
    return set_.IsWanted(cabinet::SafeFileName(file.name));
  }
  // The total is halved, not each block. Blocks of 3 and 3 bytes give totals 3 and 6, due 1 and 3,
  // so 1 and then 2 are reported; halving block by block would report only 2 of the 3.
  void Written(std::size_t bytes) override {
    written_ += bytes;
    // Halved over the file, so odd blocks lose nothing: each file counts half its size
    // (rounded down), the engine the rest when it puts the file in place.
    const std::uint64_t due = set_.halve_ ? written_ / 2 : written_;
    if (set_.host_ && due > reported_) set_.host_->ReportProgress(static_cast<std::int64_t>(due - reported_));
    reported_ = due;
  }
  // Both counters start again for the next file, so the rounding stays within one file.
  void FileComplete(const cabinet::StoredFile&, const std::string&) override { written_ = reported_ = 0; }
  bool NextCabinet(const std::string& name, int number, std::string& path) override {
    struct stat st {};
    // True with `path` unchanged means going on with the expected place. Without a host nobody can
    // be asked, so the decompressor has to cope with the absent cabinet itself.
    if (::stat(path.c_str(), &st) == 0 || !set_.host_) return true;
    // Not beside the one before: the cabinet is on another disc.
    std::string where = "MEDIA_CD" + std::to_string(number) + "\\" + name;
    if (!set_.host_->LocateMedia(where)) return false;
    return ToHostPath(where, path);
  }

 private:
  CCabinetSet& set_;
  std::uint64_t written_ = 0, reported_ = 0;
};

CCabinetSet::~CCabinetSet() { Close(); }

bool CCabinetSet::Fail(std::string what) {
  error_ = std::move(what);
  return false;
}

std::string CCabinetSet::CabinetName(int number) const { return baseName_ + std::to_string(number) + ".Cab"; }

// Only the part after the last backslash counts: "data\Read.TXT" is kept as "read.txt", so equal
// names from different folders share one entry. A path ending in a backslash adds nothing.
void CCabinetSet::AddWanted(std::string_view path) {
  const std::size_t cut = path.find_last_of('\\');
  const std::string name = Lower(cut == std::string_view::npos ? path : path.substr(cut + 1));
  if (!name.empty()) wanted_.insert(name);
}

bool CCabinetSet::IsWanted(std::string_view name) const { return !name.empty() && wanted_.count(Lower(name)) != 0; }

// folder_ and baseName_ are set only after all checks pass, since a filled baseName_ marks the set
// as open.
bool CCabinetSet::Open(const std::string& basePath) {
  if (!baseName_.empty()) return Fail("a set is open");
  error_.clear();
  const std::size_t cut = basePath.find_last_of('\\');
  std::string folder;
  if (cut != std::string::npos && !ToHostPath(basePath.substr(0, cut + 1), folder))
    return Fail("not a path: " + basePath);
  const std::string base = cut == std::string::npos ? basePath : basePath.substr(cut + 1);
  if (base.empty() || base.find('/') != std::string::npos) return Fail("no base name in " + basePath);
  context_ = cabinet::CContext::Create();
  if (!context_) return Fail("no cabinet decompressor");
  const std::string first = folder + cabinet::FindNoCase(folder.empty() ? "." : folder, base + "1.Cab");
  cabinet::CabinetHeader header;
  // `first` equals the folder alone when no matching name was found there.
  if (first == folder || !context_->ReadHeader(first, header)) {
    context_.reset();
    return Fail("Unable to open '" + folder + base + "1.Cab' for input");
  }
  if (header.setId != cabinet::SetIdentifier(base)) {
    context_.reset();
    return Fail("a cabinet of another set: " + first);
  }
  folder_ = folder;
  baseName_ = base;
  return true;
}

bool CCabinetSet::CopyWanted(const std::string& firstCabinet, const std::string& destination) {
  if (!context_) return Fail("no set is open");
  std::string dest;
  if (!ToHostPath(destination, dest)) return Fail("not a path: " + destination);
  const std::string found = cabinet::FindNoCase(folder_.empty() ? "." : folder_, firstCabinet);
  Notify notify(*this);
  if (!context_->Copy(folder_ + (found.empty() ? firstCabinet : found), cabinet::SetIdentifier(baseName_), dest,
                      notify)) {
    // The text is copied out before the context that supplies it is destroyed. baseName_ stays
    // set, so Close is still needed before another Open.
    error_ = context_->Error();
    context_.reset();
    return false;
  }
  return true;
}

// False when no context is left, as after a failed copy; the names are cleared either way.
bool CCabinetSet::Close() {
  const bool wasOpen = context_ != nullptr;
  context_.reset();
  folder_.clear();
  baseName_.clear();
  wanted_.clear();
  return wasOpen;
}

bool CCabinetSet::ExtractItems(const std::vector<InstallItem>& items, const std::string& basePath,
                               const std::string& destination) {
  for (const InstallItem& it : items) {
    if (it.flags & flag::kHeader) continue;
    if (it.flags & (flag::kPacked | flag::kSelected)) AddWanted(it.name);
  }
  // A script without packed or selected items needs no cabinets at all, so none are looked for.
  if (wanted_.empty()) return true;
  if (!Open(basePath)) {
    wanted_.clear();
    return false;
  }
  const bool copied = CopyWanted(CabinetName(1), destination);
  // Close runs even after a failed copy, or the old names and the open mark would reach the next
  // call.
  const bool closed = Close();
  return copied && closed;
}

}  // namespace orbi::setup
