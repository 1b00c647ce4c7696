// A scripted ZRIF card for the station's tests: a driver module (zrifscript.so) whose card
// the test configures, announces, and drives: it records every card command, keeps the
// station's callbacks for the test to call, and answers as configured.
#pragma once

#include <cstdint>
#include <dlfcn.h>
#include <string>
#include <vector>

#include "platform/khost/khost.h"
#include "shared/zrif.h"

namespace orbi::testing::zrifscript {

inline constexpr const char* kService = "AZRIFSCRIPT";
inline constexpr const char* kImage = "\\SystemRoot\\System32\\drivers\\zrifscript.sys";

struct Card {
    // Answers (set before Publish).
    std::uint32_t outputs = 1;
    std::uint32_t channels = 2;
    std::uint32_t bufferSamples = 256;
    std::uint32_t timerMode = 0;
    bool stationBuffers = true;
    std::uint32_t openError = 0;
    // ZRIF_CMD_GET_INFO's answer for output i, when given; else "Script i" with 5 rates,
    // 16 and 24 bits.
    std::vector<zrif::tagZRIFDeviceInfo> info;
    // Recorded.
    std::vector<std::uint32_t> commands;
    zrif::tagZRIFOpen lastOpen{};
    std::uint32_t lastOutput = 0;
    zrif::ZrifEventCallback event = nullptr;
    zrif::ZrifBufferCallback buffer = nullptr;
    void* context = nullptr;
    void* device = nullptr;  // the card's IZRIFDevice, as the event callback's last argument
};

struct Api {
    Card* (*card)();
    NTSTATUS (*publish)();  // announces the card's device interface (an arrival)
};

// The interface of the module a kernel host loaded from `folder`; null when not loaded.
inline const Api* LoadedApi(const std::string& folder)
{
    void* module = dlopen((folder + "/zrifscript.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!module)
        return nullptr;
    auto entry = reinterpret_cast<const Api* (*)()>(dlsym(module, "ZrifScriptApi"));
    dlclose(module);  // the host keeps it loaded
    return entry ? entry() : nullptr;
}

}  // namespace orbi::testing::zrifscript

extern "C" const orbi::testing::zrifscript::Api* ZrifScriptApi();
