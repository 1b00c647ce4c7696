// The install worker: unpacking, the file pass, the entry pass, shortcuts, registration
// and the error report.
#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <stdlib.h>
#include <sys/stat.h>

#include "platform/cabinet/cabinet.h"
#include "platform/process/process.h"
#include "setup/engine/cabinet_set.h"
#include "setup/engine/installengine.h"

namespace orbi::setup {
namespace {

constexpr const char* kFilesHeading = "Failed to install the following file(s):";
constexpr const char* kEntriesHeading = "Failed to install the following reg entries:";
constexpr const char* kBrokenOff = "The installation was broken off: ";

bool Has(std::uint64_t flags, std::uint64_t bits) { return (flags & bits) != 0; }

// A private folder in the run's temporary folder for the unpacked files, removed with
// what it holds.
class StagingFolder {
 public:
  explicit StagingFolder(CInstallScript& script) {
    std::string temp, host;
    if (!script.GetToken("TEMPDIR", temp) || !ToHostPath(temp, host)) return;
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    std::string pattern = host + "/staging-XXXXXX";
    if (::mkdtemp(pattern.data())) host_ = pattern;  // 0700, a name nobody had
  }
  ~StagingFolder() {
    std::error_code ec;
    if (!host_.empty()) std::filesystem::remove_all(host_, ec);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  const std::string& host() const { return host_; }

 private:
  std::string host_;
};

std::string FileNamePart(const std::string& scriptPath) {
  const std::size_t cut = scriptPath.find_last_of('\\');
  return cut == std::string::npos ? scriptPath : scriptPath.substr(cut + 1);
}

}  // namespace

std::string CInstallEngine::FormatErrorReport(const CInstallScript& script) {
  std::string files, entries;
  for (const InstallItem& it : script.Items())
    if (Has(it.flags, ST_FAILED) && !Has(it.flags, flag::kHidden | ST_HANDLED)) files += "\t" + ShownText(it.text) + "\r\n";
  for (const SystemEntry& e : script.Entries())
    if (Has(e.flags, ST_FAILED) && !Has(e.flags, flag::kHidden))
      entries += "\t" + ShownText(e.text[0]) + ", " + e.text[1] + ", " + e.text[2] + ", " + ShownText(e.text[3]) + "\r\n";
  std::string report;
  if (!files.empty()) report += std::string(kFilesHeading) + "\r\n" + files;
  if (!entries.empty()) report += std::string(kEntriesHeading) + "\r\n" + entries;
  return report;
}

int CInstallEngine::Install(IInstallSink* sink, CWorkerControl* control) {
  SetSink(sink, control);
  overwriteAnswer_ = PR_NONE;
  stopped_ = false;
  brokenOff_ = false;
  registration_.clear();
  report_.clear();
  std::string why;
  try {
    if (script_) RunInstall();
    else why = "there is no install script";
  } catch (const std::bad_alloc&) {
    why = "out of memory";
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (stopped_ && why.empty()) why = "stopped";
  int result = static_cast<int>(ST_DONE);
  try {
    if (script_) report_ = FormatErrorReport(*script_);
    if (!why.empty()) {
      brokenOff_ = true;
      report_ += kBrokenOff + why + ".\r\n";
    }
  } catch (const std::bad_alloc&) {
    brokenOff_ = true;
    report_ = kBrokenOff;  // no room for more
  }
  if (!report_.empty()) result = PR_NONE;
  // A stopped worker sends nothing more.
  if (sink_ && Pass()) {
    if (report_.empty()) sink_->Done();
    else sink_->Failed(report_);
  }
  SetSink(nullptr, nullptr);
  return result;
}

void CInstallEngine::CompleteProgress(std::int64_t before, std::int64_t due) {
  const std::int64_t sent = reported_ - before;
  if (due > sent) ReportProgress(due - sent);
}

void CInstallEngine::RunInstall() {
  std::vector<InstallItem>& items = script_->Items();
  // Unpack every packed or selected file into a private staging folder.
  const bool anyPacked = std::any_of(items.begin(), items.end(), [](const InstallItem& it) {
    return !Has(it.flags, flag::kHeader) && Has(it.flags, flag::kPacked);
  });
  std::optional<StagingFolder> staging;
  bool extracted = false;
  if (anyPacked) {
    staging.emplace(*script_);
    if (journal_ && !staging->host().empty()) journal_->NoteStaging(staging->host());
    std::string prog;
    if (!staging->host().empty() && script_->GetToken("PROGDIR", prog)) {
      CCabinetSet set(this);
      set.SetHalveProgress(true);
      extracted = set.ExtractItems(items, prog + "\\Setup", ToScriptPath(staging->host()) + "\\");
    }
  }
  if (stopped_) return;
  FilePass(items, extracted ? staging->host() : std::string());
  if (stopped_) return;
  WriteEntries();
  if (stopped_) return;
  ShortcutPass(items);
  for (std::size_t i : registration_) {
    // Registrations send the page nothing: its hold and stop are honoured before each.
    if (!Pass()) return;
    InstallItem& it = items[i];
    if (faultHook_) faultHook_(it);
    if (!Has(it.flags, ST_FAILED)) it.flags |= SelfRegister(it.text);
  }
}

void CInstallEngine::FilePass(std::vector<InstallItem>& items, const std::string& staging) {
  std::set<std::string> counted;  // staged names whose first half was counted
  for (std::size_t i = 0; i < items.size() && !stopped_; ++i) {
    InstallItem& it = items[i];
    if (Has(it.flags, flag::kHeader) || !Has(it.flags, flag::kSelected)) continue;
    if (faultHook_) faultHook_(it);
    const bool packed = Has(it.flags, flag::kPacked);
    const std::int64_t size = std::max<std::int32_t>(it.size, 0);
    // Each item advances the progress by its size in all. A staged file's first half
    // counted while it was unpacked, once for all the items of its name.
    bool halfCounted = false;
    if (packed && !staging.empty()) {
      const std::string found = cabinet::FindNoCase(staging, FileNamePart(it.name));
      halfCounted = !found.empty() && counted.insert(found).second;
    }
    const std::int64_t due = halfCounted ? size - size / 2 : size;
    const std::int64_t before = reported_;
    if (!MatchesOs(it.flags)) {
      CompleteProgress(before, due);
      continue;
    }
    if (Has(it.flags, flag::kRemove)) {
      if (Has(it.flags, flag::kFolder)) {
        RemoveFolder(it.text, true, Has(it.flags, flag::kRecursive));
      } else if (Has(it.flags, flag::kShortcut)) {
        std::string host;
        if (ToHostPath(it.text, host)) RemoveHostFile(DesktopEntryPath(host), {});
      } else {
        RemoveFile(it.text);
      }
      it.flags |= ST_HANDLED;
      CompleteProgress(before, due);
      continue;
    }
    if (Has(it.flags, flag::kInstalled) && !Has(it.flags, flag::kAlways)) continue;
    if (Has(it.flags, flag::kRegister)) registration_.push_back(i);
    if (Has(it.flags, flag::kShared)) {
      // S marks only files that were there before.
      std::string host;
      struct stat st {};
      if (!ToHostPath(it.text, host) || ::lstat(host.c_str(), &st) != 0) it.flags &= ~flag::kShared;
    }
    if (Has(it.flags, flag::kShortcut)) continue;  // made by the shortcut pass
    if (packed) InstallPacked(it, staging);
    else if (Has(it.flags, flag::kFolder)) it.flags |= CreatePath(it.text, true) ? ST_DONE : ST_FAILED;
    else it.flags |= CopyItemFile(it.name, it.text, Has(it.flags, flag::kVersion));
    CompleteProgress(before, due);
  }
}

void CInstallEngine::InstallPacked(InstallItem& it, const std::string& staging) {
  // Every item copies from the staged file of its name (found without regard to case),
  // so items of one name each get it; none staged (or no unpacking) fails the item.
  const std::string found = staging.empty() ? std::string() : cabinet::FindNoCase(staging, FileNamePart(it.name));
  const std::string staged = found.empty() ? std::string() : ToScriptPath(staging + "/" + found);
  if (staged.empty()) {
    it.flags |= ST_FAILED;
    return;
  }
  const bool versionCheck = Has(it.flags, flag::kVersion);
  if (!Has(it.flags, flag::kHidden) && !ShouldCopy(staged, it.text, versionCheck)) {
    it.flags |= ST_SKIPPED;
    return;
  }
  it.flags |= Copy(staged, it.text, versionCheck, true, false);
}

void CInstallEngine::ShortcutPass(std::vector<InstallItem>& items) {
  for (InstallItem& it : items) {
    if (stopped_) return;
    if (Has(it.flags, flag::kHeader) || !Has(it.flags, flag::kSelected) || !Has(it.flags, flag::kShortcut) ||
        !MatchesOs(it.flags) || Has(it.flags, flag::kRemove | flag::kInstalled))
      continue;
    const std::int64_t before = reported_;
    it.flags |= CreateShortcut(it.name, it.text);
    CompleteProgress(before, std::max<std::int32_t>(it.size, 0));
  }
  if (stopped_) return;
  // Each program group in the menu folders gets its submenu, naming the group's entries
  // there (made now or before); when it cannot be written, the group's new entries failed.
  std::map<std::string, std::pair<std::vector<std::string>, std::vector<InstallItem*>>> groups;
  for (InstallItem& it : items) {
    if (Has(it.flags, flag::kHeader) || !Has(it.flags, flag::kSelected) || !Has(it.flags, flag::kShortcut) ||
        !MatchesOs(it.flags) || Has(it.flags, flag::kRemove | ST_FAILED))
      continue;
    std::string host;
    MenuPlace place;
    struct stat st {};
    if (!ToHostPath(it.text, host) || !MenuPlaceOf(DesktopEntryPath(host), place) || place.group.empty() ||
        ::lstat(DesktopEntryPath(host).c_str(), &st) != 0)
      continue;
    auto& [ids, made] = groups[place.group];
    if (std::find(ids.begin(), ids.end(), place.id) == ids.end()) ids.push_back(place.id);
    if (Has(it.flags, ST_DONE)) made.push_back(&it);
  }
  for (auto& [group, members] : groups)
    if (!WriteSubmenu(group, members.first))
      for (InstallItem* it : members.second) it->flags = (it->flags & ~ST_DONE) | ST_FAILED;
}

}  // namespace orbi::setup
