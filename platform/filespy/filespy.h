// The file monitor FILESPY: a driver module of the kernel host (filespy.so, service
// "FILESPY", image "...\drivers\FILESPY.sys") that watches the folders of chosen drives
// for changes to files of chosen types and appends them to the change log the sound
// database applies (its format: shared/filespy_log.h).
//
// Device "\Device\FILESPY", opened as "\\.\FILESPY" or "\\.\Global\FILESPY". Requests
// (buffered; a request whose buffers are too short fails with STATUS_INVALID_PARAMETER):
// - IOCTL_FILESPY_SET_DRIVES: in u32 drive mask (bit 0 = A:); out (optional) u32, the
//   drives in effect: those of the mask whose drive folder (platform/base) exists.
// - IOCTL_FILESPY_DISABLE: no buffers needed; stops watching.
// - IOCTL_FILESPY_ENABLE: buffers optional (4 bytes in are ignored); starts watching
//   the drives in effect, writing to the file the DataBase value ScopeName names;
//   out (optional) u32, the drives being watched.
// - IOCTL_FILESPY_SET_FILE_TYPES: in up to 256 bytes of text ending with a NUL, the
//   extensions to watch as ".ORB;.WAV;" (a leading dot is optional, case is ignored, an
//   empty list watches folders only); out (optional) u32, the number of types.
// - IOCTL_FILESPY_GET_VERSION: out u32 kFileSpyVersion.
// Of the chosen drives only what the sound database covers is watched: SET_DRIVES and ENABLE
// read its folder settings (DatabaseFolders, shared/filespy_log.h); a drive on the root file
// system is watched in the user's home folder only.
// Settings take effect at once while the monitor runs. Until set, no drive is chosen
// and the types are the six of the sound database.
#pragma once

#include <cstdint>

namespace orbi::filespy {

inline constexpr std::uint32_t kFileSpyDeviceType = 0x8900;
inline constexpr std::uint32_t IOCTL_FILESPY_SET_DRIVES = 0x89000000;
inline constexpr std::uint32_t IOCTL_FILESPY_DISABLE = 0x89000010;
inline constexpr std::uint32_t IOCTL_FILESPY_ENABLE = 0x89000014;
inline constexpr std::uint32_t IOCTL_FILESPY_SET_FILE_TYPES = 0x89000018;
inline constexpr std::uint32_t IOCTL_FILESPY_GET_VERSION = 0x8900001C;

inline constexpr std::uint32_t kFileSpyVersion = 250;
inline constexpr std::uint32_t kFileTypesBytes = 256;  // the type list's buffer, NUL included

inline constexpr const char* kFileSpyService = "FILESPY";
inline constexpr const char* kFileSpyDefaultTypes = ".ORB;.ART;.ZRP;.CRV;.WAV;.PRF;";

}  // namespace orbi::filespy
