// The drivers as services of the kernel host (the engine "KXWAVE", the DSP station
// "DSPDECK", the file monitor "FILESPY"), their devices, and the thin wrappers through
// which the library sends its requests to the engine. Every wrapper answers failure
// without a request when the engine device is not open.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/arena/arena.h"
#include "platform/base/base.h"
#include "platform/filespy/filespy.h"
#include "shared/dspdeck_requests.h"

namespace orbi::rl {

inline constexpr const char* kEngineService = "KXWAVE";
inline constexpr const char* kStationService = kx::kDspdeckService;
inline constexpr const char* kMonitorService = filespy::kFileSpyService;
inline constexpr const char* kEngineImage = "\\SystemRoot\\System32\\drivers\\kx.sys";
inline constexpr const char* kStationImage = kx::kDspdeckImage;
inline constexpr const char* kMonitorImage = "\\SystemRoot\\System32\\drivers\\FILESPY.sys";


inline constexpr const char* kSettingsKey = "Software\\Corvane\\Settings";      // HKLM
inline constexpr const char* kDataBaseKey = "Software\\Corvane\\DataBase";      // HKCU
inline constexpr DWORD kDefaultLoadDriverDelayMs = 2000;
inline constexpr DWORD kDefaultScopeFilterDrives = 0x3FFFFFF;
inline constexpr DWORD kFilterTypesChars = 128;

// Opens "\\.\Global\<name>", else "\\.\<name>1", for reading and writing. With `handle`
// null the device is closed again.
BOOL RlOpenDevice(const char* name, HANDLE* handle);
// Replaces a service of that name left from before, creates and starts it, and opens its
// device once it is there (at most LoadDriverDelayMSec later). The open's result; `error`
// receives the last error.
BOOL RlStartDriverService(const char* name, const char* imagePath, HANDLE* handle, DWORD* error);
// Stops and deletes the service (it goes once its devices are closed). Answers TRUE.
BOOL RlRemoveDriverService(const char* name);

// The server's load and unload sequences.
BOOL RlLoadDrivers();
// `awaitDrivers`: waits (bounded) until the drivers have gone, for a start that follows in
// this process; a server that stops for good does not wait for a client's handle.
BOOL RlUnloadDrivers(bool awaitDrivers = true);

// Engine requests on this process's engine device.
DWORD RlMeasureCpuClock();  // MHz; 166 when the request fails
BOOL RlSetGmEffectTables();
BOOL RlResetMixer();
BOOL RlStopAllVoices();
// One object-service sub-command with its arguments; its first reply word in `reply`.
BOOL RlObjectService(DWORD subCommand, std::initializer_list<DWORD> args, DWORD* reply);
// Engine-readable memory of the server: size + 8 bytes from the arena, locked by the engine.
// The user (server) and kernel addresses, both 0 when it could not be made. With `ownPages`
// the memory is whole pages that hold nothing else, at a rotating place in the arena
// (Arena::Placement::Rotating).
void RlLockUserBuffer(ServerAddr* user, KernelAddr* kernel, DWORD size, DWORD tag, bool ownPages = false);
// Unlocks (the request carries `second` and the user address twice) and gives the memory
// back, when this server locked it: RlLetGoUserBuffer, then RlGiveBackUserBuffer.
void RlUnlockUserBuffer(ServerAddr user, DWORD second, DWORD size);
// The engine unlocks the buffer: from its return on, no engine request reaches or maps it.
void RlLetGoUserBuffer(ServerAddr user, DWORD second);
// Gives an unlocked buffer's memory back to the arena, when this server locked it.
void RlGiveBackUserBuffer(ServerAddr user);

// The file monitor's type list: ".ORB;.ART;.ZRP;.CRV;.WAV;.PRF;" without the types that
// `filterTypes` (type names without dot, each followed by ';', any case) leaves out.
std::string RlMonitorTypeList(std::string_view filterTypes);
// The drives to watch: of `requested` (bit 0 = A:), the drives that exist and are fixed or
// remote, by `driveType` (DRIVE_* of drive index 0-25).
DWORD RlMonitorDrives(DWORD requested, DWORD existing, const std::function<UINT(int)>& driveType);

}  // namespace orbi::rl
