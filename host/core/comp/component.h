// The contract between the main program and its plug-in components: the interface objects a
// component library hands out (CComponentInterface, extended by CConverterComponent and
// CEffectEditorComponent), the host-services object the host hands each component
// (CComponentHost), the records they exchange, and the entry points a component library
// exports. The host calls every operation through the object's virtual table, so the order of
// the virtual functions below is the contract: never reorder, insert or remove one.
//
// Components are built with the same compiler and the same Qt major version as the host
// (TLXComponentVersion carries both checks); windows are Qt widgets. All calls on the
// user-interface thread.
#pragma once

#include <QtGlobal>
#include <cstddef>
#include <cstdint>

#include "host/core/comp/component_registry.h"
#include "host/core/comp/loader_item.h"

class QWidget;
class QPixmap;
class CEffectsPlugin;
class CDataTreeCtrl;
struct CDataTreeNode;

class CComponentHost;

// ---------------------------------------------------------------------------
// Records. Plain records owned by the caller; shared between the host and component libraries.
#pragma pack(push, 1)

// A load request (LoadInstrument) or a channel search (FindFreeChannel, IsChannelFree).
struct ComponentLoadRequest {
    const char* path;  // the file to load; may be null for the channel search
    std::int32_t option;  // loading: instrument index in the file (-1 all); search: kSearch* bits
    std::uint8_t channel;  // 0-15, kChannelHostChoice, kChannelCurrent
    std::uint8_t port;     // 0-3, kPortCurrent, kPortFirst (search only)
};
static_assert(sizeof(ComponentLoadRequest) == 14);
static_assert(offsetof(ComponentLoadRequest, option) == 8 && offsetof(ComponentLoadRequest, channel) == 12 &&
              offsetof(ComponentLoadRequest, port) == 13);

inline constexpr std::uint8_t kChannelHostChoice = 255;  // the first free channel (the current one with Alt)
inline constexpr std::uint8_t kChannelCurrent = 250;     // the current port panel's selected channel
inline constexpr std::uint8_t kPortCurrent = 255;
inline constexpr std::uint8_t kPortFirst = 254;  // channel search: start at port 0

// Channel search flags (ComponentLoadRequest::option of FindFreeChannel).
inline constexpr std::int32_t kSearchNextPort = 0x1;   // past channel 15 go on at the next port
inline constexpr std::int32_t kSearchWrapChannels = 0x2;
inline constexpr std::int32_t kSearchWrapPorts = 0x8;

// A wave to add to the loaded-wave list (AddWave); the host writes the slot.
struct ComponentWaveRequest {
    const char* path;
    std::int32_t slot;
};
static_assert(sizeof(ComponentWaveRequest) == 12 && offsetof(ComponentWaveRequest, slot) == 8);

// A point in a window's client coordinates.
struct ComponentPoint {
    std::int32_t x;
    std::int32_t y;
};
static_assert(sizeof(ComponentPoint) == 8);

// A drop-target question (DropTargetFromPoint, ResolveDropTarget).
struct ComponentDropQuery {
    QWidget* source;        // the window the point is relative to
    ComponentPoint* point;  // converted in place
    std::int32_t port;      // out
    std::int32_t channel;   // out
    std::int32_t kind;      // kDrop*
};
static_assert(sizeof(ComponentDropQuery) == 28);
static_assert(offsetof(ComponentDropQuery, point) == 8 && offsetof(ComponentDropQuery, port) == 16 &&
              offsetof(ComponentDropQuery, channel) == 20 && offsetof(ComponentDropQuery, kind) == 24);

inline constexpr std::int32_t kDropInstrument = 0x10000;
inline constexpr std::int32_t kDropWave = 0x20000;
inline constexpr std::int32_t kDropArticulation = 0x30000;
inline constexpr std::int32_t kDropPerformance = 0x40000;

// What GetEngineInfo writes (cut to the size the caller gives).
struct ComponentEngineInfo {
    std::uint32_t size;
    std::uint32_t sampleRate;  // the hardware output's rate, Hz
};
static_assert(sizeof(ComponentEngineInfo) == 8 && offsetof(ComponentEngineInfo, sampleRate) == 4);

#pragma pack(pop)

// ---------------------------------------------------------------------------
// Capability bits (GetCaps).
inline constexpr int kComponentHasPane = 0x1;
inline constexpr int kComponentHasHelp = 0x2;

// The interface object every component hands out. Slots 0-11. Only the library that made an
// object destroys it (TLXFreeComponentInterface), so the destructor is not part of the table.
class CComponentInterface {
public:
    virtual int GetCaps() = 0;                                   // 0: kComponent* bits
    virtual int Reserved1(void*) { return 0; }                    // 1: never called by the host
    virtual char* GetHelpFile(char* buffer) = 0;                 // 2: buffer of 260; the buffer or null
    virtual QWidget* CreatePane(QWidget* parent) = 0;            // 3: main window, child of parent
    virtual QWidget* CreateView(QWidget* parent) = 0;            // 4: second window (settings page) or null
    virtual bool ShowPane(bool show) = 0;                        // 5
    virtual bool ShowView(bool show) = 0;                        // 6
    virtual void SetHost(CComponentHost* host) = 0;              // 7
    virtual void Reserved8(void*) {}                              // 8-11: never called by the host
    virtual void Reserved9(void*) {}
    virtual void Reserved10(void*) {}
    virtual void Reserved11(void*) {}

protected:
    CComponentInterface() = default;
    ~CComponentInterface() = default;
    CComponentInterface(const CComponentInterface&) = default;
    CComponentInterface& operator=(const CComponentInterface&) = default;
};

// Sample converters (kComponentSampleConverters): slots 12-26, called by the loader pane.
class CConverterComponent : public CComponentInterface {
public:
    // 12: true when the disc in that drive ("X:\" root, packed SCSI address) is this converter's.
    virtual bool ProbeDrive(const char* driveRoot, std::uint32_t scsiAddress) = 0;
    virtual bool GetName(char* buffer, int size) = 0;                           // 13: display name
    virtual bool AttachTree(CDataTreeCtrl* tree, CDataTreeNode* driveItem) = 0;  // 14: its nodes under driveItem
    virtual void DetachTree() = 0;                                             // 15: the drive is released
    virtual const QPixmap* GetTreeBitmap() = 0;       // 16: 16-pixel images for the tree; null: none
    virtual void SetImage(int imageBase, void* owner) = 0;  // 17: first image's index, the host's record
    virtual int Reserved18(void*) { return 0; }             // 18
    virtual void OnTreeSelect(LoaderItemRecord* node) = 0;  // 19
    virtual bool OnTreeRightClick(LoaderItemRecord* node, int x, int y) = 0;  // 20: screen position
    virtual bool Reserved21(void*, void*, void*) { return false; }            // 21-24: never called
    virtual int Reserved22(void*, void*, void*, void*) { return 0; }
    virtual int Reserved23() { return 0; }
    virtual bool Reserved24(void*) { return false; }
    virtual int ExecuteCommand(int code) = 0;   // 25: a loader command other than the host's 1-3
    virtual int GetCommandState(int code) = 0;  // 26: bit 0 enabled, bit 1 checked

protected:
    CConverterComponent() = default;
    ~CConverterComponent() = default;
};

// Effect editors (kComponentEffects): slots 12-15, called by the effect instance window.
class CEffectEditorComponent : public CComponentInterface {
public:
    virtual int GetEffectId() = 0;                              // 12: 256 reverb, 257 chorus, 258 delay
    virtual void AttachEffect(CEffectsPlugin* effect) = 0;      // 13: null ignored
    virtual void Reserved14(void*) {}                           // 14
    virtual void RefreshAutomation(CEffectsPlugin* effect) = 0;  // 15

protected:
    CEffectEditorComponent() = default;
    ~CEffectEditorComponent() = default;
};

// The host-services object (one per process; every component gets the same one). Slots 0-14;
// each answers false for a null argument.
class CComponentHost {
public:
    virtual bool Reserved0(void*) { return true; }  // 0: answers true
    // 1: adds the wave to the loaded-wave list at the wave start point (written into the
    // request); with downloadNow the current port's panel is told.
    virtual bool AddWave(ComponentWaveRequest* request, bool downloadNow) = 0;
    virtual bool ShowMessage(const char** text) = 0;  // 2: an OK message box
    // 3: queues the load; with start the main frame starts the queue (pass it with the last file).
    virtual bool LoadInstrument(ComponentLoadRequest* request, bool start) = 0;
    virtual bool ShowMessage2(const char** text) = 0;  // 4: as slot 2
    virtual bool DatabaseAddFile(const char* path) = 0;     // 5
    virtual bool DatabaseUpdateFile(const char* path) = 0;  // 6
    virtual bool DatabaseRemoveFile(const char* path) = 0;  // 7
    // 8: a new char[260] holding the record's path (the caller delete[]s it); null without database.
    virtual char* DatabaseGetPath(void* record) = 0;
    // 9: whether the window under the point takes that kind; with resolve, the port and channel.
    virtual bool DropTargetFromPoint(ComponentDropQuery* query, bool resolve) = 0;
    virtual bool ResolveDropTarget(ComponentDropQuery* query) = 0;  // 10: slot 9 resolving
    // 11: the first free channel from the request's port and channel (kSearch* flags in option),
    // written back into the request.
    virtual bool FindFreeChannel(ComponentLoadRequest* request) = 0;
    virtual bool IsChannelFree(ComponentLoadRequest* request) = 0;  // 12
    virtual bool GetEngineInfo(void* buffer, std::uint32_t size) = 0;  // 13: ComponentEngineInfo
    virtual bool HideEffectWindow() = 0;                               // 14

protected:
    CComponentHost() = default;
    ~CComponentHost() = default;
    CComponentHost(const CComponentHost&) = default;
    CComponentHost& operator=(const CComponentHost&) = default;
};

// ---------------------------------------------------------------------------
// Entry points a component library exports (C linkage, looked up by name).

// The contract revision; TLXComponentVersion answers it with the Qt major version the library
// was built with (kComponentVersion), and the host loads no library that answers otherwise.
inline constexpr std::uint32_t kComponentContractRevision = 1;
inline constexpr std::uint32_t kComponentVersion = (kComponentContractRevision << 16) | QT_VERSION_MAJOR;

using TLXGetComponentInterfaceProc = CComponentInterface* (*)(int category);
using TLXFreeComponentInterfaceProc = void (*)(CComponentInterface* component);
using TLXComponentVersionProc = std::uint32_t (*)();
using DllRegisterComponentProc = int (*)();

extern "C" {
// A new interface object when `category` is the component's own, else null.
CComponentInterface* TLXGetComponentInterface(int category);
// Destroys an object TLXGetComponentInterface made; null is ignored.
void TLXFreeComponentInterface(CComponentInterface* component);
// kComponentVersion as the library was built (ORBI_COMPONENT_VERSION_EXPORT defines it).
std::uint32_t TLXComponentVersion();
// Registration tool and installer: the component records itself (its display name and its
// own path) through the registry functions, or removes itself; nonzero on success.
int DllRegisterComponent();
int DllUnregisterComponent();
}

// Put once into a component library's sources: its TLXComponentVersion.
#define ORBI_COMPONENT_VERSION_EXPORT \
    extern "C" std::uint32_t TLXComponentVersion() { return kComponentVersion; }
