/*
 * Turns a library path into a checked pair of entry points, and passes interface objects in and
 * out through them. Load tries the given path, then the one beside the program, and sets the
 * handle and function pointers only once the version check is behind it. Until then
 * GetComponentInterface gives null and FreeComponentInterface does nothing. An object has to go
 * back through the module that made it, while that module exists.
 */
#include "host/core/comp/component_module.h"

#include <dlfcn.h>

#include <cstdio>

#include "platform/base/base.h"

namespace orbi::comp {

namespace {

void* Open(const std::string& path, std::string& error)
{
    // RTLD_NODELETE: Qt may hold on to a component's classes (meta-objects, styles) past
    // the component's objects; the library's code must stay mapped until the process ends.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        // Reading dlerror also clears its message, so it is read once and kept. It may be null,
        // hence the text of our own.
        const char* why = ::dlerror();
        error = why ? why : "cannot load " + path;
    }
    return handle;
}

}  // namespace

std::string PathBesideProgram(const std::string& path)
{
    std::size_t start = 0;
    // "/lib/a.so" becomes "lib/a.so" and so lands below the program's folder.
    while (start < path.size() && path[start] == '/')
        ++start;
    return orbi::PathJoin(orbi::ModuleDirectory(), std::string_view(path).substr(start));
}

void LogComponentWarning(const std::string& text) { std::fprintf(stderr, "Orbihost: %s\n", text.c_str()); }

CComponentModule::~CComponentModule()
{
    if (m_handle)
        ::dlclose(m_handle);
}

void* CComponentModule::Load(const std::string& path)
{
    if (m_handle)
        return m_handle;
    m_error.clear();
    if (path.empty()) {
        m_error = "no library path";
        return nullptr;
    }
    // A name without a folder would make the loader search the system's folders.
    void* handle = nullptr;
    if (path.find('/') != std::string::npos) {
        handle = Open(path, m_error);
        if (handle)
            m_loadedPath = path;
    }
    if (!handle) {
        const std::string beside = PathBesideProgram(path);
        // The same path again would only repeat the failure.
        if (beside != path) {
            std::string besideError;
            handle = Open(beside, besideError);
            if (handle)
                m_loadedPath = beside;
            else if (m_error.empty())
                m_error = besideError;
        }
    }
    if (!handle)
        return nullptr;

    auto get = reinterpret_cast<TLXGetComponentInterfaceProc>(::dlsym(handle, "TLXGetComponentInterface"));
    auto free = reinterpret_cast<TLXFreeComponentInterfaceProc>(::dlsym(handle, "TLXFreeComponentInterface"));
    if (get) {
        // Objects of a library built against another contract (or Qt) cannot be called.
        auto version = reinterpret_cast<TLXComponentVersionProc>(::dlsym(handle, "TLXComponentVersion"));
        // A library without the version entry is refused too, and is reported as version 0.
        if (!version || version() != kComponentVersion) {
            char text[160];
            std::snprintf(text, sizeof text, "%s: component contract version %#x, this program has %#x",
                          m_loadedPath.c_str(), version ? version() : 0u, kComponentVersion);
            m_error = text;
            ::dlclose(handle);
            m_loadedPath.clear();
            return nullptr;
        }
    }
    m_handle = handle;
    m_get = get;
    m_free = free;
    return m_handle;
}

CComponentInterface* CComponentModule::GetComponentInterface(int category)
{
    if (!m_get || !IsComponentCategory(category))
        return nullptr;
    return m_get(category);
}

void CComponentModule::FreeComponentInterface(CComponentInterface* component)
{
    if (m_free && component)
        m_free(component);
}

}  // namespace orbi::comp
