// A device double for the control library's request builders: a kernel module
// (kxrecorder.so) with the engine's device link "Kxwave1" and the DSP station's "Dspdeck1"
// that records every request (code, lengths, the first input words) and answers each with a
// scripted reply word. Its own requests read the record and set the reply.
#pragma once

#include <cstdint>

#include "shared/kx_requests.h"

namespace orbi::testing::recorder {

inline constexpr const char* kImage = "\\SystemRoot\\System32\\drivers\\kxrecorder.sys";
inline constexpr const char* kService = "KXRECORDER";

constexpr std::uint32_t Code(std::uint32_t function) { return orbi::kx::KxControlCode(function, 3); }
inline constexpr std::uint32_t kReadLog = Code(0x950);   // out Log
inline constexpr std::uint32_t kSetReply = Code(0x951);  // in u32: the word every request answers
inline constexpr std::uint32_t kClear = Code(0x952);     // forgets what was recorded

inline constexpr unsigned kWords = 8;
inline constexpr unsigned kEntries = 64;

#pragma pack(push, 1)
struct Entry {
    std::uint32_t device;  // 0 the engine's, 1 the station's
    std::uint32_t code;
    std::uint32_t inLength;
    std::uint32_t outLength;
    std::uint32_t in[kWords];  // the first input words (zero past inLength)
};
struct Log {
    std::uint32_t count;  // requests recorded (entries beyond kEntries are counted, not kept)
    Entry entries[kEntries];
};
#pragma pack(pop)

}  // namespace orbi::testing::recorder
