// The component registry: the categories of plug-in components, the record EnumComponents
// fills, and the functions that record installed components in the per-user registry. One
// REG_SZ value per component under its category's key: value name = display name, data = the
// full path of its library. The main program, the component libraries, the registration tool
// and the installer all call these same functions (library orbi_compreg, no Qt).
//
// Any thread; every function opens and closes its key on each call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Component categories (ComponentCategory): the codes the host passes to
// TLXGetComponentInterface and to the registry functions.
enum ComponentCategory : int {
    kComponentWaveEditors = 0x11000,
    kComponentInstrumentEditors = 0x11010,
    kComponentSequencers = 0x11020,
    kComponentSampleConverters = 0x11030,
    kComponentEffects = 0x11040,
    kComponentSoftSynths = 0x11050,
};
inline constexpr int kComponentFirstCategory = kComponentWaveEditors;
inline constexpr int kComponentLastCategory = kComponentSoftSynths;
inline constexpr int kComponentCategoryStep = 0x10;
inline constexpr int kComponentCategoryCount = 6;

inline constexpr std::size_t kComponentTextChars = 260;  // name and path fields, terminator included

// One registered component as EnumComponents gives it.
#pragma pack(push, 1)
struct tagTLXComponent {
    char name[kComponentTextChars];  // zero-terminated display name
    char path[kComponentTextChars];  // zero-terminated library path
};
#pragma pack(pop)
static_assert(sizeof(tagTLXComponent) == 520);
static_assert(offsetof(tagTLXComponent, name) == 0 && offsetof(tagTLXComponent, path) == 260);

extern "C" {

// Record a component: false for a null name or path, or when the key cannot be created or
// the value written.
bool RegisterWaveEditor(const char* name, const char* path);
bool RegisterInstrumentEditor(const char* name, const char* path);
bool RegisterSamplerConverter(const char* name, const char* path);
bool RegisterSequencer(const char* name, const char* path);
bool RegisterEffects(const char* name, const char* path);
bool RegisterSoftSynth(const char* name, const char* path);

// Removes the effect component `name` (`second` must be non-null too and is not used
// otherwise). True when there was no effects key; else whether the value was deleted.
bool UnregisterEffects(const char* name, const char* second);

// The number of components of a category: 0 for an invalid category or a missing key, -1
// when the key exists but cannot be read.
int GetComponentCount(int category);

// Fills at most `capacity` records in registry order (the records past what the key holds
// are cleared). False for a null array, an invalid category or a failing enumeration; true
// with every record cleared when the category has no key.
bool EnumComponents(int category, tagTLXComponent* records, int capacity);

}  // extern "C"

namespace orbi::comp {

// The category's key below HKEY_CURRENT_USER ("Software\Corvane\Kestrel\Components\Effects"
// for effects); null for a code that is no category.
const char* CategoryKey(int category);
// True for the six category codes.
bool IsComponentCategory(int category);

// Loads the component library at `path` (RTLD_NOW | RTLD_LOCAL), calls its
// DllRegisterComponent (DllUnregisterComponent with `unregister`), waits 100 ms and unloads
// it. False when the file is missing, cannot be loaded or lacks the entry; otherwise whether
// the entry answered non-zero.
bool CallRegistrationEntry(const std::string& path, bool unregister = false);

// Removes every registration, of any category, whose library is exactly `path` (what an
// uninstall leaves when a library's own unregistration entry keeps it). The number removed.
int ForgetLibrary(const std::string& path);

}  // namespace orbi::comp
