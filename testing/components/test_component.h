// The test component libraries (test_component.cpp): their kinds, and what they export beside
// the component entry points so that tests can see the calls they received. Tests reach these
// through dlsym on the library the host loaded (TestComponentEntries), or link nothing.
#pragma once

#include <dlfcn.h>

#include <string>

#define TEST_KIND_WAVE_EDITOR 1
#define TEST_KIND_WAVE_EDITOR_NO_PANE 2
#define TEST_KIND_CONVERTER 3
#define TEST_KIND_EFFECT_EDITOR 4

class CEffectsPlugin;
class CComponentHost;

extern "C" {
const char* TestComponentName();             // its registered display name
const char* TestComponentCalls();            // "Get(69632);GetCaps;CreatePane;..." in call order
void TestComponentResetCalls();
int TestComponentLiveObjects();              // interface objects not yet given back
CEffectsPlugin* TestComponentLastEffect();   // the last effect attached or refreshed
CComponentHost* TestComponentHost();         // the host services last handed over
// The component calls its host services (through the pointer it was handed): 1 true, 0
// false, -1 without host.
int TestComponentLoadInstrument(const char* path, int instrument, int channel, int port, int start);
int TestComponentFindFreeChannel(int port, int channel, int flags, int* foundPort, int* foundChannel);
int TestComponentEngineRate();  // GetEngineInfo's rate; -1 when refused
// The converter: whether a disc of its own is in drive E (at first, yes).
void TestConverterDisc(int inserted);
}

namespace orbi::testing {

// The exports of one loaded test component library (the file is opened again with
// RTLD_NOLOAD, so only a library some module already loaded is found).
class TestComponentEntries {
public:
    explicit TestComponentEntries(const std::string& path)
        : m_handle(::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD))
    {
    }
    ~TestComponentEntries()
    {
        if (m_handle)
            ::dlclose(m_handle);
    }
    TestComponentEntries(const TestComponentEntries&) = delete;
    TestComponentEntries& operator=(const TestComponentEntries&) = delete;

    bool Loaded() const { return m_handle != nullptr; }
    std::string Calls() const { return Call<const char*>("TestComponentCalls", ""); }
    void ResetCalls() const
    {
        if (auto f = m_handle ? reinterpret_cast<void (*)()>(::dlsym(m_handle, "TestComponentResetCalls")) : nullptr)
            f();
    }
    int LiveObjects() const { return Call<int>("TestComponentLiveObjects", -1); }
    CEffectsPlugin* LastEffect() const { return Call<CEffectsPlugin*>("TestComponentLastEffect", nullptr); }
    CComponentHost* Host() const { return Call<CComponentHost*>("TestComponentHost", nullptr); }
    std::string Name() const { return Call<const char*>("TestComponentName", ""); }
    template <typename F>
    F Entry(const char* name) const
    {
        return m_handle ? reinterpret_cast<F>(::dlsym(m_handle, name)) : nullptr;
    }

private:
    template <typename R>
    R Call(const char* name, R fallback) const
    {
        auto f = m_handle ? reinterpret_cast<R (*)()>(::dlsym(m_handle, name)) : nullptr;
        return f ? f() : fallback;
    }
    void* m_handle;
};

}  // namespace orbi::testing
