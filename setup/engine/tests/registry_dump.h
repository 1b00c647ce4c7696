// The whole registry stand-in as text, for comparing before and after: every key of both
// roots and every value with its type and bytes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace orbi::setup::testing {

struct RegistryDump {
  std::map<std::string, std::string> values;  // "ROOT\key\\name" -> "type:bytes"
  std::vector<std::string> keys;              // "ROOT\key"

  bool operator==(const RegistryDump&) const = default;
};

inline void DumpKey(HKEY key, const std::string& path, RegistryDump& dump) {
  dump.keys.push_back(path);
  for (DWORD i = 0;; ++i) {
    char name[1024];
    DWORD nameSize = sizeof name, type = 0, size = 0;
    if (RegEnumValue(key, i, name, &nameSize, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    std::vector<BYTE> data(size);
    DWORD got = size;
    RegQueryValueEx(key, name, nullptr, &type, data.data(), &got);
    dump.values[path + "\\\\" + name] = std::to_string(type) + ":" + std::string(data.begin(), data.end());
  }
  for (DWORD i = 0;; ++i) {
    char name[1024];
    DWORD size = sizeof name;
    if (RegEnumKeyEx(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY sub = nullptr;
    if (RegOpenKeyEx(key, name, 0, KEY_READ, &sub) == ERROR_SUCCESS) {
      DumpKey(sub, path + "\\" + name, dump);
      RegCloseKey(sub);
    }
  }
}

inline RegistryDump DumpRegistry() {
  RegistryDump dump;
  DumpKey(HKEY_LOCAL_MACHINE, "HKLM", dump);
  DumpKey(HKEY_CURRENT_USER, "HKCU", dump);
  return dump;
}

// The REG_SZ texts of one key's values by name, in enumeration order.
inline std::vector<std::pair<std::string, std::string>> Texts(HKEY root, const std::string& key) {
  std::vector<std::pair<std::string, std::string>> out;
  HKEY k = nullptr;
  if (RegOpenKeyEx(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return out;
  for (DWORD i = 0;; ++i) {
    char name[1024];
    char data[4096] = {};
    DWORD nameSize = sizeof name, type = 0, size = sizeof data - 1;
    if (RegEnumValue(k, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS)
      break;
    out.emplace_back(name, std::string(data, strnlen(data, size)));
  }
  RegCloseKey(k);
  return out;
}

}  // namespace orbi::setup::testing
