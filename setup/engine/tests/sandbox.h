// A sandboxed home for the installer's whole runs.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orbi::setup::testing {

// HOME, the XDG folders, TMPDIR, ORBI_HOME and ORBI_RUNTIME in one temporary folder, put
// back as they were when it goes.
class Sandbox {
 public:
  Sandbox() {
    char pattern[] = "/tmp/setup-sandbox-XXXXXX";
    // mkdtemp fills in the six X characters in place, so the pattern has to be a writable array
    // and not a literal.
    root_ = ::mkdtemp(pattern);
    const std::vector<std::pair<const char*, std::string>> vars = {
        {"HOME", root_ + "/home"},
        {"XDG_DATA_HOME", root_ + "/home/.local/share"},
        {"XDG_CONFIG_HOME", root_ + "/home/.config"},
        {"TMPDIR", root_ + "/tmp"},
        {"ORBI_HOME", root_ + "/orbi"},
        {"ORBI_RUNTIME", root_ + "/run"}};
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name);
      // The old value is copied before setenv runs, since a later setenv may invalidate the
      // pointer from getenv. nullopt marks a variable that was not set, which the destructor must
      // unset rather than set to an empty string.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      std::filesystem::create_directories(value);
      std::filesystem::permissions(value, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
      ::setenv(name, value.c_str(), 1);
    }
  }
  ~Sandbox() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    }
    // With an error_code, remove_all reports a failure here instead of throwing, which in a
    // destructor would end the process.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  std::string operator/(const std::string& name) const { return root_ + "/" + name; }

 private:
  std::string root_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace orbi::setup::testing
