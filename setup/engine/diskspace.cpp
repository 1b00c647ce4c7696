// The install engine's disk space: the sizes an installation needs and has taken, the free
// space of a destination, and the size texts.
#include <cinttypes>
#include <cstdio>
#include <sys/stat.h>

#include "setup/engine/installengine.h"

namespace orbi::setup {
namespace {

// Works out how many bytes an installation needs or already holds below a folder, and whether the
// destination has room for them. The sums walk the script's item list, where a header item starts
// an option and the items after it belong to it. CheckDiskSpace keeps its last sum in
// requiredBytes_, so a later call can compare again without recomputing. Paths come in script form
// and are converted to host form just before the system is asked.
constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * 1024;
constexpr std::uint64_t kGiB = kMiB * 1024;

// A negative size counts as 0; cast directly it would become a huge unsigned number.
std::uint64_t SizeOf(const InstallItem& item) { return item.size > 0 ? static_cast<std::uint64_t>(item.size) : 0; }

}  // namespace

bool DestinationInFolder(const std::string& destination, const std::string& path) {
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '\\') folder.pop_back();
  if (destination.compare(0, folder.size(), folder) != 0) return false;
  // The match must end at a path separator: "\home\Orbi" holds "\home\Orbi\data" but not
  // "\home\Orbi2". A folder still ending in a backslash is the root, which holds every path that
  // begins with it.
  return destination.size() == folder.size() || folder.back() == '\\' || destination[folder.size()] == '\\';
}

// With a path, items already installed are left out, as their space is taken already. Without one
// they count too, and the result is the plain size of the items.
std::uint64_t CInstallEngine::SumItemSizes(std::size_t firstItem, const std::string& path, bool selectedOnly) const {
  if (!script_) return 0;
  const auto& items = script_->Items();
  std::uint64_t sum = 0;
  for (std::size_t i = firstItem; i < items.size(); ++i) {
    const InstallItem& item = items[i];
    if (item.flags & flag::kHeader) {
      // One option's size: its header up to the next one.
      if (path.empty() && !selectedOnly && i > firstItem) break;
      continue;
    }
    if (selectedOnly && !(item.flags & flag::kSelected)) continue;
    if (path.empty()) sum += SizeOf(item);
    else if (!(item.flags & flag::kInstalled) && DestinationInFolder(item.text, path)) sum += SizeOf(item);
  }
  return sum;
}

std::uint64_t CInstallEngine::SumInstalledSizes(std::size_t firstItem, const std::string& path, bool selectedOnly) const {
  if (!script_ || path.empty()) return 0;
  const auto& items = script_->Items();
  std::uint64_t sum = 0;
  for (std::size_t i = firstItem; i < items.size(); ++i) {
    const InstallItem& item = items[i];
    if ((item.flags & flag::kHeader) || !(item.flags & flag::kInstalled)) continue;
    if (selectedOnly && !(item.flags & flag::kSelected)) continue;
    if (DestinationInFolder(item.text, path)) sum += SizeOf(item);
  }
  return sum;
}

bool CInstallEngine::GetFreeSpace(const std::string& path, std::uint64_t& available, std::uint64_t& total) {
  std::string host;
  ULONGLONG free = 0, size = 0;
  if (!ToHostPath(path, host) || !GetDiskFreeSpaceEx(host.c_str(), &free, &size, nullptr)) return false;
  available = free;
  total = size;
  return true;
}

// Without `recompute` the sum of an earlier call is used. An empty path passes at once and leaves
// requiredBytes_ and the message untouched.
bool CInstallEngine::CheckDiskSpace(std::size_t firstItem, bool recompute, const std::string& path,
                                    std::string* message) {
  if (path.empty()) return true;
  if (recompute) requiredBytes_ = SumItemSizes(firstItem, path, true);
  // The nearest folder that exists answers, up to the root itself.
  std::string at = path;
  std::uint64_t available = 0, total = 0;
  bool found = false;
  // For "\home\new\Orbi" with only "\home" present, the tries are the full path, "\home\new" and
  // "\home".
  while (!(found = GetFreeSpace(at, available, total))) {
    if (at == "\\") break;
    const std::size_t cut = at.find_last_of('\\');
    if (cut == std::string::npos) break;
    // A cut at 0 would leave an empty string, so the root is named explicitly.
    at = cut == 0 ? std::string("\\") : at.substr(0, cut);
  }
  // With no answer at all the check passes only if nothing is required.
  if (!found) available = 0;
  if (message) {
    std::string shown;
    if (!ToHostPath(at, shown)) shown = at;
    *message = "Destination Drive: '" + shown + "'\nRequired space: " + FormatByteCount(requiredBytes_) +
               "\nAvailable space: " + FormatByteCount(available);
  }
  return available >= requiredBytes_;
}

// The unit is chosen before rounding: 1536 gives "1.50 KB", while 1048575 is still below one MiB
// and shows as "1024.00 KB".
std::string CInstallEngine::FormatByteCount(std::uint64_t count) {
  char text[64];
  if (count < kKiB) {
    std::snprintf(text, sizeof text, "%" PRIu64 " %s", count, "B   ");
  } else if (count < kMiB) {
    std::snprintf(text, sizeof text, "%.2f %s", static_cast<double>(count) / kKiB, "KB");
  } else if (count < kGiB) {
    std::snprintf(text, sizeof text, "%.2f %s", static_cast<double>(count) / kMiB, "MB");
  } else {
    if (count >= 4 * kGiB) count = count / kMiB * kMiB;  // whole MiB
    std::snprintf(text, sizeof text, "%.2f %s", static_cast<double>(count) / kGiB, "GB");
  }
  return text;
}

bool CInstallEngine::FileHasSize(const std::string& path, std::uint64_t size) {
  std::string host;
  struct stat st {};
  return ToHostPath(path, host) && ::stat(host.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == size;
}

// A folder counts as existing too, since only the success of stat is looked at.
bool CInstallEngine::FileExists(const std::string& path) {
  std::string host;
  struct stat st {};
  return ToHostPath(path, host) && ::stat(host.c_str(), &st) == 0;
}

}  // namespace orbi::setup
