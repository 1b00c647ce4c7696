/*
 * Runs the engine module and the station double in a kernel host inside the test process, and
 * turns device requests into plain calls. StartKxDriver starts the host, loads the modules and
 * opens their devices; StopKxDriver undoes this in reverse. The request helpers go through KxSend,
 * and replies that hold arena offsets become pointers through KxBytes. The KxDriverTest methods
 * wrap these functions and keep the handles and the block for one test.
 */
#include "engine/driver/tests/driver_fixture.h"
#include "testing/build_paths.h"

#include <dlfcn.h>

namespace orbi::testing {

NTSTATUS StartKxHost(bool listen, bool deliverable)
{
    kh::HostOptions options;
    options.moduleFolder = deliverable ? ORBI_DRIVER_DIR : ORBI_KX_TEST_DRIVER_DIR;
    options.arenaBytes = std::uint64_t{256} << 20;
    options.listen = listen;
    return kh::Start(options);
}

KxReply KxSend(HANDLE device, std::uint32_t code, const void* in, std::uint32_t inLength, void* out,
               std::uint32_t outLength)
{
    // Starts at 0, so a request that leaves it unwritten reports no bytes.
    ULONG_PTR information = 0;
    NTSTATUS status = devio::Control(device, code, in, inLength, out, outLength, &information);
    return {status, information};
}

std::uint8_t* KxBytes(std::uint32_t offset, std::uint64_t length)
{
    Arena* arena = devio::CallerArena();
    // Offset 0 counts as no memory, so a zero address in a reply becomes null here.
    return arena && offset ? static_cast<std::uint8_t*>(arena->bytes(offset, length)) : nullptr;
}

namespace {

// A symbol of a loaded test-drivers' module (kxprobe.so, or the deliverable's copy kx.so).
// The module's own handle is not kept: the host unloads it when it stops, and the next host
// loads it afresh.
void* ModuleSymbol(const char* file, const char* name)
{
    const std::string path = std::string(ORBI_KX_TEST_DRIVER_DIR) + "/" + file;
    // RTLD_NOLOAD finds the host's copy or fails; it never loads a second one with state of its
    // own. The dlclose below gives back only the reference taken here.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!module)
        throw std::runtime_error(std::string(file) + " is not loaded");
    void* symbol = dlsym(module, name);
    dlclose(module);
    if (!symbol)
        throw std::runtime_error(std::string(file) + " does not export " + name);
    return symbol;
}

}  // namespace

const kx::probe::Interface& KxProbe()
{
    // Looked up on each call, since a restarted host loads the module afresh; a reference kept
    // across kh::Stop would dangle.
    return *reinterpret_cast<const kx::probe::Interface* (*)()>(ModuleSymbol("kxprobe.so", "KxProbeInterface"))();
}

kx::KxDMusCallbackFn KxClientCallback(const char* module)
{
    return reinterpret_cast<kx::KxDMusGetCallbackFn>(ModuleSymbol(module, "KxDMusGetCallback"))();
}

KxTestArena KxFixtureMemory(HANDLE device, std::uint32_t bytes)
{
    kx::KxAllocRequest in{bytes, MakeTag("Fixt")};
    kx::KxAllocReply out{};
    KxSend(device, kx::IOCTL_KX_ALLOC_SHARED_MEMORY, &in, sizeof in, &out, sizeof out);
    // The status is not looked at: the reply starts zeroed, and a zero kernel address means
    // failure.
    if (!out.kernel)
        throw std::runtime_error("no engine memory for fixture records");
    // KxBytes answers null for offset 0, so the arena's base is reached from the first
    // allocation's address less its offset. The window then uses arena offsets: 4,096 bytes at
    // offset 65,536 would end at 69,632.
    std::uint8_t* base = KxBytes(kArenaFirstAllocation, 1) - kArenaFirstAllocation;
    return KxTestArena::Window(base, out.kernel.offset, std::size_t(out.kernel.offset) + bytes);
}

std::string StartKxDriver(KxDriverHandles& handles, bool withStation, const char* image)
{
    if (StartKxHost(false) != STATUS_SUCCESS)
        return "the host did not start";
    // A return from here on leaves the host running, so the caller needs StopKxDriver after a
    // failure too; it skips handles that were never opened.
    if (withStation && kh::LoadDriver(station::kService, station::kImage) != STATUS_SUCCESS)
        return "the station double did not load";
    if (kh::LoadDriver(kKxService, image) != STATUS_SUCCESS)
        return std::string("the engine module did not load: ") + image;
    handles.device = CreateFile(kx::kKxUserName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handles.device == INVALID_HANDLE_VALUE)
        return "the engine device did not open";
    if (withStation) {
        handles.station =
            CreateFile(station::kUserName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handles.station == INVALID_HANDLE_VALUE)
            return "the station device did not open";
    }
    return {};
}

void StopKxDriver(KxDriverHandles& handles)
{
    if (handles.device != INVALID_HANDLE_VALUE)
        CloseHandle(handles.device);
    if (handles.station != INVALID_HANDLE_VALUE)
        CloseHandle(handles.station);
    handles = {};
    kh::Stop();
}

ULONG_PTR KxInitEngine(HANDLE device)
{
    std::uint32_t in = 0, out = 0;
    return KxSend(device, kx::IOCTL_KX_INIT_ENGINE, &in, 4, &out, 4).bytes;
}

void KxShutdownEngine(HANDLE device) { KxSend(device, kx::IOCTL_KX_SHUTDOWN_ENGINE, nullptr, 0, nullptr, 0); }

kx::tagKXGlobal_Objs* KxMapBlock(HANDLE device)
{
    std::uint32_t view = 0;
    if (KxSend(device, kx::IOCTL_KX_MAP_GLOBAL_BLOCK, nullptr, 0, &view, 4).status != STATUS_SUCCESS)
        return nullptr;
    // A request can succeed with view 0 when the engine is down; KxBytes makes that null as well.
    return reinterpret_cast<kx::tagKXGlobal_Objs*>(KxBytes(view, kx::kBlockBytes));
}

std::uint32_t KxOpenPort(HANDLE device, std::uint32_t port, std::uint32_t flags)
{
    kx::KxPortRequest in{port, flags};
    // A value the caller can tell from success (0) if the driver writes no status.
    std::uint32_t status = 0xDEAD;
    KxSend(device, kx::IOCTL_KX_OPEN_PORT, &in, sizeof in, &status, 4);
    return status;
}

std::uint32_t KxClosePort(HANDLE device, std::uint32_t port)
{
    kx::KxPortRequest in{port, 0};
    std::uint32_t status = 0xDEAD;
    KxSend(device, kx::IOCTL_KX_CLOSE_PORT, &in, sizeof in, &status, 4);
    return status;
}

std::uint32_t KxStationRender(HANDLE station, std::uint32_t blocks, bool fallBack)
{
    station::RenderRequest r{blocks, fallBack ? 1u : 0u};
    std::uint32_t calls = 0;
    // METHOD_BUFFERED: one buffer in and out.
    std::uint8_t buffer[sizeof r];
    std::memcpy(buffer, &r, sizeof r);
    KxSend(station, station::kRender, buffer, sizeof buffer, buffer, sizeof buffer);
    std::memcpy(&calls, buffer, 4);
    return calls;
}

void KxDriverTest::StartDriver(bool withStation, const char* image)
{
    KxDriverHandles handles;
    const std::string failed = StartKxDriver(handles, withStation, image);
    // Stored before the assertion, so that TearDown closes whatever was opened even when the start
    // failed.
    device = handles.device;
    station = handles.station;
    ASSERT_EQ(failed, "");
}

void KxDriverTest::TearDown()
{
    KxDriverHandles handles{device, station};
    StopKxDriver(handles);
    // StopKxDriver resets only the local copy, so the members are reset here.
    device = station = INVALID_HANDLE_VALUE;
}

void KxDriverTest::StartEngine()
{
    // A failed assertion leaves only this function; the calling test goes on unless it checks for
    // the failure itself.
    ASSERT_EQ(Init(), 0u);
    block = MapBlock();
    ASSERT_NE(block, nullptr);
}

std::uint32_t KxDriverTest::ObjectWord(std::uint32_t sub, std::initializer_list<std::uint32_t> args)
{
    // Word 0 is the sub-command and n counts the words in use: two arguments give n = 3 and a
    // 12-byte request. Arguments after the fourth are dropped.
    std::uint32_t in[5] = {sub};
    std::uint32_t n = 1;
    for (std::uint32_t a : args)
        if (n < 5)
            in[n++] = a;
    std::uint32_t out = kNoReply;
    Send(kx::IOCTL_KX_OBJECT_SERVICE, in, 4 * n, &out, 4);
    return out;
}

station::StationLog KxDriverTest::StationLog()
{
    station::StationLog log{};
    KxSend(station, station::kLog, nullptr, 0, &log, sizeof log);
    return log;
}

void KxDriverTest::ConfigureStation(std::uint32_t outputsPresent, std::uint32_t startError)
{
    station::Hardware hw{outputsPresent, startError};
    KxSend(station, station::kConfigure, &hw, sizeof hw, nullptr, 0);
}

}  // namespace orbi::testing
