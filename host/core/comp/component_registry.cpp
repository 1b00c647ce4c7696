// The component registry functions over the per-user registry.
#include "host/core/comp/component_registry.h"

#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"

namespace orbi::comp {

namespace {

struct CategoryKeys {
    int category;
    const char* key;
};

// This table decides which codes are categories: CategoryKey looks codes up in it and
// ForgetLibrary visits each row. The array size comes from kComponentCategoryCount, so a new
// category needs both a row here and a higher count.
constexpr CategoryKeys kCategoryKeys[kComponentCategoryCount] = {
    {kComponentWaveEditors, "Software\\Corvane\\OrbiStudio\\Components\\Wave Editors"},
    {kComponentInstrumentEditors, "Software\\Corvane\\OrbiStudio\\Components\\Instrument Editors"},
    {kComponentSequencers, "Software\\Corvane\\OrbiStudio\\Components\\Sequencers"},
    {kComponentSampleConverters, "Software\\Corvane\\OrbiStudio\\Components\\Sample Converters"},
    {kComponentEffects, "Software\\Corvane\\Kestrel\\Components\\Effects"},
    {kComponentSoftSynths, "Software\\Corvane\\Kestrel\\Components\\SoftSynth"},
};

using reg::Key;

// Common body of the exported Register functions. The key is created when missing. Writing a name
// that is already there replaces its path, so a name stands at most once in a category.
bool Register(int category, const char* name, const char* path)
{
    const char* keyName = CategoryKey(category);
    if (!name || !path || !keyName)
        return false;
    Key key;
    char keyClass[] = "REG_SZ";
    DWORD disposition = 0;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, keyName, 0, keyClass, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                       key.Out(), &disposition) != ERROR_SUCCESS)
        return false;
    // The terminating zero is not counted, so the stored data has none. ForgetLibrary and
    // EnumComponents therefore limit their reads by the data size.
    const auto length = static_cast<DWORD>(std::strlen(path));
    return RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(path), length) == ERROR_SUCCESS;
}

// Copies at most size - 1 characters of `text` (up to its first zero) and a terminator.
void CopyCut(char* field, std::size_t size, const char* text, std::size_t length)
{
    const char* end = static_cast<const char*>(std::memchr(text, 0, length));
    std::size_t n = end ? static_cast<std::size_t>(end - text) : length;
    // `size` must be at least 1, or size - 1 would wrap round. For a field of 260 and a text of
    // 300 characters, n becomes 259 and the terminator goes into the last place, field[259].
    if (n > size - 1)
        n = size - 1;
    std::memcpy(field, text, n);
    field[n] = 0;
}

}  // namespace

const char* CategoryKey(int category)
{
    for (const auto& entry : kCategoryKeys)
        if (entry.category == category)
            return entry.key;
    return nullptr;
}

bool IsComponentCategory(int category) { return CategoryKey(category) != nullptr; }

bool CallRegistrationEntry(const std::string& path, bool unregister)
{
    struct stat st {};
    // A folder or a missing file is turned away before the loader sees it; stat follows links, so
    // a link to a regular file passes.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return false;
    using Entry = int (*)();
    const auto entry =
        reinterpret_cast<Entry>(::dlsym(library, unregister ? "DllUnregisterComponent" : "DllRegisterComponent"));
    // Stays 0 when the library lacks the entry.
    int answer = 0;
    if (entry) {
        answer = entry();
        // What the entry started settles before its library goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::dlclose(library);
    // The library has been closed by now, so `entry` may only be tested for null here, not called.
    return entry && answer != 0;
}

int ForgetLibrary(const std::string& path)
{
    int removed = 0;
    for (const CategoryKeys& c : kCategoryKeys) {
        Key key;
        // A category whose key is missing or cannot be opened is passed over, and the others are
        // still searched.
        if (RegOpenKeyEx(HKEY_CURRENT_USER, c.key, 0, KEY_ALL_ACCESS, key.Out()) != ERROR_SUCCESS)
            continue;
        // Matching names are collected first and deleted after the enumeration. Deleting on the
        // way would renumber the values: with matches at 0 and 1, removing 0 moves the second one
        // to 0 while i goes on to 1, and it would be missed.
        std::vector<std::string> names;
        for (DWORD i = 0;; ++i) {
            DWORD nameSize = 0, dataSize = 0, type = REG_NONE;
            // The longest name and data are asked for again on each round, so the buffers fit the
            // key as it is then. The name length leaves out the terminator, which is why one more
            // is allocated.
            if (RegQueryInfoKey(key, nullptr, nullptr, nullptr, &nameSize, &dataSize) != ERROR_SUCCESS)
                break;
            std::vector<char> name(nameSize + 1);
            std::vector<BYTE> data(dataSize + 1);
            nameSize = static_cast<DWORD>(name.size());
            dataSize = static_cast<DWORD>(data.size());
            if (RegEnumValue(key, i, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize) != ERROR_SUCCESS)
                break;
            // c_str() ends the text at its first zero, so data stored with or without a terminator
            // compares alike. The comparison is exact: another spelling of the same file's path
            // does not match.
            if (type == REG_SZ && std::string(reinterpret_cast<const char*>(data.data()), dataSize).c_str() == path)
                names.emplace_back(name.data(), nameSize);
        }
        for (const std::string& name : names)
            removed += RegDeleteValue(key, name.c_str()) == ERROR_SUCCESS ? 1 : 0;
    }
    return removed;
}

}  // namespace orbi::comp

using orbi::comp::CategoryKey;

extern "C" {

bool RegisterWaveEditor(const char* name, const char* path)
{
    return orbi::comp::Register(kComponentWaveEditors, name, path);
}
bool RegisterInstrumentEditor(const char* name, const char* path)
{
    return orbi::comp::Register(kComponentInstrumentEditors, name, path);
}
bool RegisterSamplerConverter(const char* name, const char* path)
{
    return orbi::comp::Register(kComponentSampleConverters, name, path);
}
bool RegisterSequencer(const char* name, const char* path)
{
    return orbi::comp::Register(kComponentSequencers, name, path);
}
bool RegisterEffects(const char* name, const char* path) { return orbi::comp::Register(kComponentEffects, name, path); }
bool RegisterSoftSynth(const char* name, const char* path)
{
    return orbi::comp::Register(kComponentSoftSynths, name, path);
}

bool UnregisterEffects(const char* name, const char* second)
{
    if (!name || !second)
        return false;
    orbi::reg::Key key;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, CategoryKey(kComponentEffects), 0, KEY_ALL_ACCESS, key.Out()) != ERROR_SUCCESS)
        return true;  // nothing registered, nothing to remove
    // Unlike a missing key, a missing name gives false.
    return RegDeleteValue(key, name) == ERROR_SUCCESS;
}

int GetComponentCount(int category)
{
    const char* keyName = CategoryKey(category);
    if (!keyName)
        return 0;
    orbi::reg::Key key;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, keyName, 0, KEY_READ, key.Out()) != ERROR_SUCCESS)
        return 0;
    DWORD values = 0;
    if (RegQueryInfoKey(key, nullptr, nullptr, &values, nullptr, nullptr) != ERROR_SUCCESS)
        return -1;
    // Counts the key's values whatever their type. EnumComponents numbers the same values, so the
    // count can serve as its capacity, but -1 has to be handled first: as a capacity it is
    // refused.
    return static_cast<int>(values);
}

bool EnumComponents(int category, tagTLXComponent* records, int capacity)
{
    const char* keyName = CategoryKey(category);
    if (!records || !keyName || capacity < 0)
        return false;
    // Cleared before the key is opened, so the records are readable on every later return, also
    // when the enumeration stops half way.
    std::memset(records, 0, sizeof(tagTLXComponent) * static_cast<std::size_t>(capacity));
    orbi::reg::Key key;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, keyName, 0, KEY_READ, key.Out()) != ERROR_SUCCESS)
        return true;
    // Buffers as large as the longest name and data, so that a long name is cut here rather
    // than failing the enumeration; a path too long for its field is left empty (never cut).
    DWORD maxName = 0, maxData = 0;
    if (RegQueryInfoKey(key, nullptr, nullptr, nullptr, &maxName, &maxData) != ERROR_SUCCESS)
        return false;
    std::vector<char> name(maxName + 1);
    std::vector<BYTE> data(maxData + 1);
    // The record number is the registry's value number. A value that is not a string still takes
    // up its record, with its name and an empty path.
    for (int i = 0; i < capacity; ++i) {
        // RegEnumValue replaces both sizes with the lengths it returned, so they are set to the
        // full buffer sizes again for each value.
        DWORD nameSize = static_cast<DWORD>(name.size());
        DWORD dataSize = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        const LONG rc =
            RegEnumValue(key, static_cast<DWORD>(i), name.data(), &nameSize, nullptr, &type, data.data(), &dataSize);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS)
            return false;
        tagTLXComponent& record = records[i];
        orbi::comp::CopyCut(record.name, sizeof record.name, name.data(), nameSize);
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            const char* text = reinterpret_cast<const char*>(data.data());
            // The data may lack its zero, so the search for it stops at dataSize. A path of 259
            // characters still fits the field with its terminator; one of 260 leaves it empty.
            const std::size_t length = strnlen(text, dataSize);
            if (length < sizeof record.path)
                orbi::comp::CopyCut(record.path, sizeof record.path, text, length);
        }
    }
    return true;
}

}  // extern "C"
