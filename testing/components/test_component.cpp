// Component libraries for tests, built by our own code against the component contract: one
// source, one library per kind (TEST_COMPONENT_KIND): a wave editor with a pane, a wave editor
// without one, a sample converter and an effect editor (TEST_EFFECT_ID). Each registers
// itself through the registry functions and records the calls it receives, which tests read
// through TestComponentCalls.
#include <dlfcn.h>

#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/core/comp/component.h"
#include "testing/components/test_component.h"
#if TEST_COMPONENT_KIND == TEST_KIND_CONVERTER
#include "host/core/ui/data_controls.h"
#endif

#ifndef TEST_COMPONENT_KIND
#error "TEST_COMPONENT_KIND names the kind of component to build"
#endif

namespace {

// This state belongs to one loaded copy of the library and is shared by every component object it
// hands out, so the log runs on across objects. There is no locking: component calls and the
// tests' reads have to come from the same thread.
std::string g_calls;
int g_live = 0;
// Borrowed, never owned or cleared here: it keeps its value after the component is freed, so
// compare it as an address unless the effect is known to be alive.
CEffectsPlugin* g_lastEffect = nullptr;
CComponentHost* g_host = nullptr;
bool g_disc = true;  // the converter's disc is in drive E

// The separator goes before every entry but the first, so the log never ends in ';': "GetCaps"
// followed by "CreatePane" gives "GetCaps;CreatePane".
void Record(const std::string& call)
{
    if (!g_calls.empty())
        g_calls += ';';
    g_calls += call;
}

// Asks the loader which shared object holds this function's address. The function has internal
// linkage, so the address is the one in this library even when several test libraries exporting
// the same names are loaded together. Empty when the lookup fails.
std::string OwnPath()
{
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&OwnPath), &info) || !info.dli_fname)
        return {};
    return info.dli_fname;
}

QWidget* MakeWindow(QWidget* parent, const char* objectName, bool visible)
{
    auto* window = new QWidget(parent);
    window->setObjectName(QString::fromLatin1(objectName));
    window->setVisible(visible);
    return window;
}

// What every kind does the same way.
template <typename Base>
class CommonComponent : public Base {
public:
    CommonComponent() { ++g_live; }
    // Either window may already have been destroyed by its Qt parent. The QPointer is null then
    // and the delete does nothing; a raw pointer here would delete it twice.
    ~CommonComponent()
    {
        --g_live;
        delete m_pane.data();  // the windows go with the object that made them
        delete m_view.data();
    }

    // The buffer must hold kComponentTextChars characters, because no size is passed in; the same
    // pointer is returned.
    char* GetHelpFile(char* buffer) override
    {
        Record("GetHelpFile");
        std::snprintf(buffer, kComponentTextChars, "%s", "test_component.html");
        return buffer;
    }
    QWidget* CreateView(QWidget* parent) override
    {
        Record("CreateView");
#if TEST_COMPONENT_KIND == TEST_KIND_EFFECT_EDITOR
        (void)parent;
        return nullptr;  // effect editors have no second window
#endif
        // A repeated call returns the existing window and ignores the new parent. If the former
        // parent took the window down with it, the pointer reads null and a new one is made. It
        // stays hidden until ShowView(true).
        if (!m_view)
            m_view = MakeWindow(parent, "TestComponentView", false);
        return m_view;
    }
    // Answers true even when no pane exists, so the result says nothing about whether something
    // was shown.
    bool ShowPane(bool show) override
    {
        Record(show ? "ShowPane(1)" : "ShowPane(0)");
        if (m_pane)
            m_pane->setVisible(show);
        return true;
    }
    bool ShowView(bool show) override
    {
        Record(show ? "ShowView(1)" : "ShowView(0)");
        if (m_view)
            m_view->setVisible(show);
        return true;
    }
    // Kept for the whole library rather than in the object, because the exported TestComponent
    // functions use it without having a component. It stays set after the object is freed, and a
    // null host makes those functions answer -1.
    void SetHost(CComponentHost* host) override
    {
        Record("SetHost");
        g_host = host;
    }

protected:
    QPointer<QWidget> m_pane;
    QPointer<QWidget> m_view;
};

#if TEST_COMPONENT_KIND == TEST_KIND_WAVE_EDITOR || TEST_COMPONENT_KIND == TEST_KIND_WAVE_EDITOR_NO_PANE
constexpr int kCategory = kComponentWaveEditors;
#if TEST_COMPONENT_KIND == TEST_KIND_WAVE_EDITOR
constexpr const char* kName = "Test Wave Editor";
constexpr int kCaps = kComponentHasPane | kComponentHasHelp;
#else
constexpr const char* kName = "Test Wave Editor (no pane)";
// Only the capability bit is missing: CreatePane below still works in this build, and a call of it
// would appear in the log.
constexpr int kCaps = kComponentHasHelp;
#endif

class Component final : public CommonComponent<CComponentInterface> {
public:
    int GetCaps() override
    {
        Record("GetCaps");
        return kCaps;
    }
    QWidget* CreatePane(QWidget* parent) override
    {
        Record("CreatePane");
        if (!m_pane)
            m_pane = MakeWindow(parent, "TestWaveEditorPane", true);
        return m_pane;
    }
};

// Every kind defines this with the same signature, which lets DllRegisterComponent be written
// once.
bool RegisterSelf(const char* name, const char* path) { return RegisterWaveEditor(name, path); }

#elif TEST_COMPONENT_KIND == TEST_KIND_CONVERTER
constexpr int kCategory = kComponentSampleConverters;
constexpr const char* kName = "Test Converter";

class Component final : public CommonComponent<CConverterComponent> {
public:
    // The pixmap is no widget and has no Qt parent to delete it, unlike the windows the base class
    // handles.
    ~Component() { delete m_bitmap; }
    int GetCaps() override
    {
        Record("GetCaps");
        return kComponentHasPane | kComponentHasHelp;
    }
    QWidget* CreatePane(QWidget* parent) override
    {
        Record("CreatePane");
        if (!m_pane)
            m_pane = MakeWindow(parent, "ProgramWindow", false);
        return m_pane;
    }
    // The converter's discs sit in drive E while TestConverterDisc() says a disc is in.
    bool ProbeDrive(const char* driveRoot, std::uint32_t scsiAddress) override
    {
        // Recorded before the answer is worked out, so failed probes show too: a null root with
        // address 3 logs "ProbeDrive(,3)". The match is exact, so "E:" without the backslash is
        // refused.
        Record("ProbeDrive(" + std::string(driveRoot ? driveRoot : "") + "," + std::to_string(scsiAddress) + ")");
        return g_disc && driveRoot && std::strcmp(driveRoot, "E:\\") == 0;
    }
    bool GetName(char* buffer, int size) override
    {
        Record("GetName");
        if (!buffer || size <= 0)
            return false;
        // A short buffer gets a cut, terminated name and still true: size 5 yields "Test".
        std::snprintf(buffer, static_cast<std::size_t>(size), "%s", "Test CDRom");
        return true;
    }
    // One node of its own under the drive: "Test Program", in the drive's slot.
    bool AttachTree(CDataTreeCtrl* tree, CDataTreeNode* driveItem) override
    {
        Record("AttachTree");
        if (!tree || !driveItem)
            return false;
        const auto* drive = reinterpret_cast<const LoaderItemRecord*>(tree->GetItemData(driveItem));
        // Starts from an empty record so nothing from an earlier attach survives. The image and
        // owner come from the last SetImage, which therefore has to be called first; a later
        // SetImage does not change a node already inserted.
        m_node = LoaderItemRecord{};
        m_node.image = m_imageBase;
        m_node.selectedImage = m_imageBase;
        m_node.owner = m_owner;
        m_node.driveIndex = drive ? drive->driveIndex : -1;
        std::snprintf(m_node.name, sizeof m_node.name, "%s", "Test Program");
        // The tree is given the address of m_node, not a copy, so this object must outlive the
        // tree's use of the item. Attaching again rewrites the same record.
        tree->InsertDataItem(driveItem, reinterpret_cast<DataKey>(&m_node));
        return true;
    }
    void DetachTree() override { Record("DetachTree"); }
    // Made on first request and owned by the component; the pointer is good until the component is
    // freed.
    const QPixmap* GetTreeBitmap() override
    {
        Record("GetTreeBitmap");
        if (!m_bitmap) {
            m_bitmap = new QPixmap(32, 16);
            m_bitmap->fill(Qt::green);
        }
        return m_bitmap;
    }
    void SetImage(int imageBase, void* owner) override
    {
        Record("SetImage(" + std::to_string(imageBase) + ")");
        m_imageBase = imageBase;
        m_owner = owner;
    }
    void OnTreeSelect(LoaderItemRecord*) override { Record("OnTreeSelect"); }
    bool OnTreeRightClick(LoaderItemRecord* node, int, int) override
    {
        Record("OnTreeRightClick");
        return node != nullptr;
    }
    int ExecuteCommand(int code) override
    {
        Record("ExecuteCommand(" + std::to_string(code) + ")");
        return 0;
    }
    // Not recorded, so state queries leave no trace in the call log.
    int GetCommandState(int code) override { return code == 18 ? 1 : 0; }

private:
    QPixmap* m_bitmap = nullptr;
    LoaderItemRecord m_node{};
    int m_imageBase = 0;
    void* m_owner = nullptr;
};

bool RegisterSelf(const char* name, const char* path) { return RegisterSamplerConverter(name, path); }

#elif TEST_COMPONENT_KIND == TEST_KIND_EFFECT_EDITOR
#ifndef TEST_EFFECT_ID
#define TEST_EFFECT_ID 256
#endif
constexpr int kCategory = kComponentEffects;
// Two steps are needed because # does not expand its operand: the outer macro expands
// TEST_EFFECT_ID first, so the name ends in "256" and not in "TEST_EFFECT_ID".
#define TEST_STRINGIFY2(x) #x
#define TEST_STRINGIFY(x) TEST_STRINGIFY2(x)
constexpr const char* kName = "Test Effect Editor " TEST_STRINGIFY(TEST_EFFECT_ID);

// An editor window as the effect instance window expects it: a visible child with control
// id 200 at (0, 0), 582 by 407, made once.
class Component final : public CommonComponent<CEffectEditorComponent> {
public:
    int GetCaps() override
    {
        Record("GetCaps");
        return kComponentHasPane | kComponentHasHelp;
    }
    QWidget* CreatePane(QWidget* parent) override
    {
        Record("CreatePane");
        if (!m_pane) {
            m_pane = MakeWindow(parent, "TestEffectEditorFrame", true);
            m_pane->setProperty("controlId", 200);
            m_pane->setGeometry(0, 0, 582, 407);
        }
        return m_pane;
    }
    int GetEffectId() override { return TEST_EFFECT_ID; }
    void AttachEffect(CEffectsPlugin* effect) override
    {
        // A null effect leaves neither a log entry nor a change to the last effect seen.
        if (!effect)
            return;
        Record("AttachEffect");
        g_lastEffect = effect;
    }
    void RefreshAutomation(CEffectsPlugin* effect) override
    {
        if (!effect)
            return;
        Record("RefreshAutomation");
        g_lastEffect = effect;
    }
};

bool RegisterSelf(const char* name, const char* path) { return RegisterEffects(name, path); }

#else
#error "unknown TEST_COMPONENT_KIND"
#endif

}  // namespace

ORBI_COMPONENT_VERSION_EXPORT

extern "C" {

// The request is logged even when the category is not this library's own and the answer is null.
// The caller owns the object and gives it back through TLXFreeComponentInterface.
CComponentInterface* TLXGetComponentInterface(int category)
{
    Record("Get(" + std::to_string(category) + ")");
    return category == kCategory ? new Component : nullptr;
}

void TLXFreeComponentInterface(CComponentInterface* component)
{
    if (!component)
        return;
    Record("Free");
    // The cast to the concrete type makes the full destructor run, so the pointer must come from
    // this library's own TLXGetComponentInterface.
    delete static_cast<Component*>(component);
}

int DllRegisterComponent()
{
    const std::string path = OwnPath();
    if (path.empty())
        return 0;
    RegisterSelf(kName, path.c_str());
    return 1;
}

// Only the effect editor removes its entry; the other kinds answer 1 and leave the registry as it
// is.
int DllUnregisterComponent()
{
#if TEST_COMPONENT_KIND == TEST_KIND_EFFECT_EDITOR
    return UnregisterEffects(kName, OwnPath().c_str()) ? 1 : 0;
#else
    return 1;
#endif
}

const char* TestComponentName() { return kName; }
void TestConverterDisc(int inserted) { g_disc = inserted != 0; }
// Points into the live log: the next recorded call or a reset may invalidate it, so copy the text
// before calling the component again.
const char* TestComponentCalls() { return g_calls.c_str(); }
// Clears the log only; the live count, last effect, host and disc state carry over.
void TestComponentResetCalls() { g_calls.clear(); }
int TestComponentLiveObjects() { return g_live; }
CEffectsPlugin* TestComponentLastEffect() { return g_lastEffect; }
CComponentHost* TestComponentHost() { return g_host; }

// The component's own calls of its host services.
int TestComponentLoadInstrument(const char* path, int instrument, int channel, int port, int start)
{
    if (!g_host)
        return -1;
    // Channel and port are narrowed to eight bits, so 256 arrives as 0 and -1 as 255.
    ComponentLoadRequest request{path, instrument, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(port)};
    return g_host->LoadInstrument(&request, start != 0) ? 1 : 0;
}

int TestComponentFindFreeChannel(int port, int channel, int flags, int* foundPort, int* foundChannel)
{
    if (!g_host)
        return -1;
    // The flags travel in the field that holds the instrument in a load request. Channel and port
    // go in as the starting values and are read back as the result; when the answer is 0 or -1 the
    // caller's outputs stay untouched.
    ComponentLoadRequest request{nullptr, flags, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(port)};
    if (!g_host->FindFreeChannel(&request))
        return 0;
    *foundPort = request.port;
    *foundChannel = request.channel;
    return 1;
}

int TestComponentEngineRate()
{
    ComponentEngineInfo info{};
    // The && binds before the ?:, so a missing host and a refused request both end in -1, and the
    // rate is read only after a true answer.
    return g_host && g_host->GetEngineInfo(&info, sizeof info) ? static_cast<int>(info.sampleRate) : -1;
}

}  // extern "C"
