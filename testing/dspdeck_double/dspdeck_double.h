// The DSP station double: a kernel module (dspdeck_double.so) with the station's device
// "\Device\DSPDECK0" (link "\DosDevices\Dspdeck1"), IOCTL_DSPDECK_GET_STATION and an
// IDspdeckStation that does what the engine relies on: attach the block and the render
// entries, fill the hardware-output block from the hardware settings and start and stop a
// simulated card (the engine's reset may refuse the format: the start then fails), append
// and withdraw outside effect plug-ins through the engine's effect registry, mark client
// callbacks and clear the mixer hold. It records every call, and test requests
// drive it: render N blocks on demand through the engine's render entry, simulate the
// card's outputs and start errors, add and remove plug-ins.
#pragma once

#include <cstdint>

#include "platform/khost/khost.h"
#include "shared/kx_record.h"
#include "shared/kx_requests.h"

namespace orbi::testing::station {

inline constexpr const char* kImage = "\\SystemRoot\\System32\\drivers\\dspdeck_double.sys";
inline constexpr const char* kService = "DSPDECK";
inline constexpr const char* kUserName = "\\\\.\\Dspdeck1";
// Hardware settings the double reads (machine root), as the real station does.
inline constexpr const char* kSettingsKey = "\\Registry\\Machine\\Software\\Corvane\\Hardware\\Settings";

constexpr std::uint32_t Code(std::uint32_t function) { return orbi::kx::KxControlCode(function, 0); }
inline constexpr std::uint32_t kRender = Code(0x900);        // in RenderRequest, out u32 render calls made
inline constexpr std::uint32_t kLog = Code(0x901);           // out StationLog
inline constexpr std::uint32_t kConfigure = Code(0x902);     // in Hardware
inline constexpr std::uint32_t kClientCallback = Code(0x903);  // in u32 1 register, 0 unregister
inline constexpr std::uint32_t kFormatChange = Code(0x904);  // the card reopened: mixer hold cleared
inline constexpr std::uint32_t kAddPlugin = Code(0x905);     // in PluginPlan, out PluginReply
inline constexpr std::uint32_t kRemovePlugin = Code(0x906);  // in u32 plug-in number, out u32 status (0 withdrawn)

#pragma pack(push, 1)
struct RenderRequest {
    std::uint32_t blocks;    // 128-sample render calls to make
    std::uint32_t fallBack;  // non-zero: one (0, 0) call instead, as when the card fell behind
};
struct Hardware {
    std::uint32_t outputsPresent;  // outputs the simulated card offers; 0: Run answers kStationNoOutput
    std::uint32_t startError;      // non-zero: the card's open fails with this status
};
struct StationLog {
    std::uint32_t attachBlockCalls;
    std::uint32_t attachCallbackCalls;
    std::uint32_t blockAttached;      // arena offset of the attached block, 0 = none
    std::uint32_t callbacksAttached;  // 1 while both entries resolve
    std::uint32_t runStarts;
    std::uint32_t runStops;
    std::uint32_t runOther;
    std::uint32_t lastRunResult;
    std::uint32_t resetCalls;
    std::uint32_t renderCalls;
    std::uint32_t lastPosition;
    std::uint32_t lastSamples;
    std::uint32_t outputRunning;
    std::uint32_t plugins;            // plug-in objects in the station's list
    std::uint32_t pluginCalls;        // process calls the engine made to them
};
struct PluginPlan {
    std::uint32_t id;
    std::uint32_t flags;
    std::uint32_t instanceSize;
    std::uint32_t paramSize;
    char name[32];
    std::uint32_t asObject;  // non-zero: through AddPluginObject, else RegisterPlugin
};
struct PluginReply {
    std::uint32_t number;       // plug-in number for kRemovePlugin (1-based), 0 = not kept
    std::uint32_t effectCount;  // the engine's effect count afterwards
};
#pragma pack(pop)
ORBI_KX_RECORD(RenderRequest, 8);
ORBI_KX_RECORD(Hardware, 8);
ORBI_KX_RECORD(StationLog, 60);
ORBI_KX_RECORD(PluginPlan, 52);
ORBI_KX_RECORD(PluginReply, 8);

}  // namespace orbi::testing::station
