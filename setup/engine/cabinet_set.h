// The set of cabinets beside an install script: opened by its base path (script form,
// "<folder>\Setup" for Setup1.Cab, Setup2.Cab, ...), checked to be of that set, and the
// files the script asks for copied into a staging folder, cabinet after cabinet.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cabinet/cabinet.h"
#include "setup/script/installscript.h"

namespace orbi::setup {

// What a cabinet set asks of and reports to the install engine.
class ICabinetHost {
 public:
  virtual ~ICabinetHost() = default;
  // Resolves a disc-relative path ("MEDIA_CD<n>\<name>"), asking for the disc; false when
  // the user skips.
  virtual bool LocateMedia(std::string& scriptPath) = 0;
  virtual void ReportProgress(std::int64_t bytes) = 0;
};

class CCabinetSet {
 public:
  explicit CCabinetSet(ICabinetHost* host = nullptr) : host_(host) {}
  ~CCabinetSet();

  // Asks for every item that is packed or selected (headers excepted) by its file name,
  // opens the set at `basePath` and copies those files into `destination` (script form,
  // ending with "\"). True when nothing is wanted, or when the copy and the close succeed.
  bool ExtractItems(const std::vector<InstallItem>& items, const std::string& basePath,
                    const std::string& destination);
  // Opens the set: its first cabinet must be one, carrying the set identifier of the
  // base name. False when a set is open already.
  bool Open(const std::string& basePath);
  bool Close();
  void AddWanted(std::string_view path);
  bool IsWanted(std::string_view name) const;
  bool CopyWanted(const std::string& firstCabinet, const std::string& destination);
  // Each progress report carries half the bytes written (the other half counts when the
  // engine moves the file into place).
  void SetHalveProgress(bool halve) { halve_ = halve; }
  const std::string& Error() const { return error_; }
  // The name of cabinet `number` (from 1) of the open set.
  std::string CabinetName(int number) const;

 private:
  class Notify;
  bool Fail(std::string what);

  ICabinetHost* host_;
  std::unique_ptr<cabinet::CContext> context_;
  std::string folder_;    // host form, with a final "/" (empty: the current folder)
  std::string baseName_;  // empty while no set is open
  std::set<std::string> wanted_;
  bool halve_ = false;
  std::string error_;
};

}  // namespace orbi::setup
