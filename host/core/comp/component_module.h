// CComponentModule: one loaded component library and its two entry points. The library is
// loaded from its registered path (only a path with a folder: the loader never searches the
// system's library folders for a component), else beside the program; a library that
// exports TLXGetComponentInterface must also answer TLXComponentVersion with this build's
// contract version, or it is not loaded. The library stays mapped after the module goes
// (its widget classes may still be referred to by Qt until the process ends).
// User-interface thread only.
#pragma once

#include <string>

#include "host/core/comp/component.h"

namespace orbi::comp {

class CComponentModule {
public:
    CComponentModule() = default;
    ~CComponentModule();
    CComponentModule(const CComponentModule&) = delete;
    CComponentModule& operator=(const CComponentModule&) = delete;

    // Loads the library; the module handle, or null (LoadError says why). A module loads once.
    void* Load(const std::string& path);
    void* Handle() const { return m_handle; }
    // The file that was loaded (the registered path or the one beside the program).
    const std::string& LoadedPath() const { return m_loadedPath; }
    const std::string& LoadError() const { return m_error; }

    // A new interface object for `category`: null for a code that is no category, or when the
    // library lacks TLXGetComponentInterface or does not serve that category.
    CComponentInterface* GetComponentInterface(int category);
    // Gives an object back through the library's TLXFreeComponentInterface (nothing when the
    // library lacks it, or for null).
    void FreeComponentInterface(CComponentInterface* component);

private:
    void* m_handle = nullptr;
    TLXGetComponentInterfaceProc m_get = nullptr;
    TLXFreeComponentInterfaceProc m_free = nullptr;
    std::string m_loadedPath;
    std::string m_error;
};

// The path beside the program that a registered path falls back to (the program's folder and
// the path, without doubling a leading '/').
std::string PathBesideProgram(const std::string& path);

// A warning of the component loader (standard error, with the program's prefix).
void LogComponentWarning(const std::string& text);

}  // namespace orbi::comp
