// The card the server's sound goes to: the DSP station lists this machine's cards as its
// outputs; the hardware settings name the one its output starts on.
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "msgserver/msgpump.h"
#include "platform/audio/audio.h"
#include "platform/devio/devio.h"
#include "shared/dspdeck_requests.h"
#include "shared/zrif.h"

namespace orbi::msgpump {
namespace {

using namespace orbi::kx;

constexpr const char* kWavCardName = "WAV file";

// The names of the station's outputs, in table order (empty when it cannot be asked).
std::vector<std::string> StationOutputs()
{
    std::vector<std::string> names;
    HANDLE station = CreateFile(kDspdeckUserName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (station == INVALID_HANDLE_VALUE)
        return names;
    std::uint32_t in[2] = {DSPDECK_CMD_GET_DEVICE_COUNT, 0};
    tagDspdeckDeviceCount count{};
    ULONG_PTR info = 0;
    if (NT_SUCCESS(devio::Control(station, IOCTL_DSPDECK_COMMAND, in, 4, &count, sizeof count, &info))) {
        const std::uint32_t outputs = count.outputs;
        for (std::uint32_t i = 0; i < outputs && i < 256; ++i) {
            zrif::tagZRIFDeviceInfo caps{};
            in[0] = DSPDECK_CMD_GET_DEVICE_CAPS;
            in[1] = i;
            if (!NT_SUCCESS(devio::Control(station, IOCTL_DSPDECK_COMMAND, in, 8, &caps, sizeof caps, &info)))
                break;
            names.emplace_back(caps.name, strnlen(caps.name, sizeof caps.name));
        }
    }
    CloseHandle(station);
    return names;
}

std::optional<std::uint32_t> Find(const std::vector<std::string>& names, const std::string& name)
{
    for (std::uint32_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return i;
    return std::nullopt;
}

// The station's name for an ALSA PCM: its description, as far as a card name holds.
std::string AlsaCardName(const std::string& device)
{
    for (const auto& [pcm, description] : audio::AlsaPcmNames())
        if (pcm == device)
            return description.substr(0, sizeof(zrif::tagZRIFDeviceInfo{}.name) - 1);
    return {};
}

std::string Absolute(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) ? PathJoin(cwd, path) : path;
}

std::string Describe(const std::vector<std::string>& names, std::uint32_t index)
{
    return "\"" + names[index] + "\" (output " + std::to_string(index) + " of " + std::to_string(names.size()) + ")";
}

// What the station plays while JACK, named as the output, is not listed: with no server
// running the null card (a card on an ALSA device would keep the server from opening it when
// it starts), else the first card listed.
std::uint32_t JackStandIn(const std::vector<std::string>& names, bool serverMayRun)
{
    return serverMayRun ? 0 : Find(names, audio::kNullCardName).value_or(0);
}

}  // namespace

std::string ChooseOutput(const Options& options)
{
    const std::vector<std::string> names = StationOutputs();
    if (names.empty())
        return "the DSP station lists no output: no sound";

    std::optional<std::uint32_t> index;
    std::string note;
    std::string device;  // the ALSA PCM of the choice
    std::string absent;  // the name of a choice the station does not list now
    switch (options.output) {
    case OutputChoice::Settings: {
        const DWORD active = reg::ReadDword(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetActiveWaveOutDev, 0);
        const std::string named = reg::ReadString(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetOutputName, "");
        if (!named.empty() &&
            reg::ReadDword(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetOutputNamedIndex, 0xFFFFFFFF) == active) {
            // The station finds a named output by its name (and device) when it starts it.
            if (const auto at = Find(names, named))
                return "sound goes to " + Describe(names, *at) + ", as the hardware settings choose";
            if (named == audio::kJackCardName)
                return "sound goes to \"" + named + "\", as the hardware settings choose, once a JACK server answers; " +
                       "until then " + Describe(names, JackStandIn(names, audio::JackServerMayAnswer())) + " stands in";
            return "the stored output \"" + named + "\" is gone: sound goes to " + Describe(names, 0);
        }
        if (active >= names.size())
            return "the hardware settings name output " + std::to_string(active) + ", which the station does not list: no sound";
        return "sound goes to " + Describe(names, active) + ", as the hardware settings choose";
    }
    case OutputChoice::AlsaDefault:
    case OutputChoice::Alsa: {
        device = options.output == OutputChoice::Alsa ? options.alsaDevice : "default";
        const std::string name = AlsaCardName(device);
        if (!name.empty())
            index = Find(names, name);
        if (!index) {
            note = options.output == OutputChoice::Alsa ? " (the ALSA device " + device + " is not there)"
                                                        : " (ALSA's default device is not there)";
            device.clear();
        }
        break;
    }
    case OutputChoice::Jack:
        index = Find(names, audio::kJackCardName);
        if (!index) {
            // No server answered the station's look at the cards: one that does not run yet, or
            // one too busy to answer in time. JACK stays the output by name, which the station's
            // output start looks for again and its return watch waits for.
            const bool serverMayRun = audio::JackServerMayAnswer();
            absent = audio::kJackCardName;
            index = JackStandIn(names, serverMayRun);
            note = serverMayRun ? " once its server answers the station" : " once a JACK server runs (none answers now)";
            note += "; until then " + Describe(names, *index) + " stands in";
        }
        break;
    case OutputChoice::Null:
        break;
    case OutputChoice::Wav:
        index = Find(names, kWavCardName);
        if (!index)
            return "the DSP station lists no WAV-file card: the hardware settings stay as they are";
        break;
    }
    if (!index) {
        index = Find(names, audio::kNullCardName);
        if (!index)
            return "the DSP station lists no null card: the hardware settings stay as they are";
    }
    const std::string named = absent.empty() ? names[*index] : absent;
    std::string line = "sound goes to " + (absent.empty() ? Describe(names, *index) : "\"" + absent + "\"") + note;
    if (options.output == OutputChoice::Wav) {
        const std::string file = Absolute(options.wavFile);
        if (!reg::WriteString(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetWaveCardFile, file))
            return "the hardware settings cannot be written: they stay as they are";
        line += ", written to " + file;
    }
    // By name too: the list's order changes with the cards present.
    if (!reg::WriteDword(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetActiveWaveOutDev, *index) ||
        !reg::WriteString(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetOutputName, named) ||
        !reg::WriteString(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetOutputDevice, device) ||
        !reg::WriteDword(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetOutputNamedIndex, *index))
        return "the hardware settings cannot be written: they stay as they are";
    return line;
}

void FinishLeftWavCardTakes()
{
    audio::FinishLeftWavTakes(reg::ReadString(HKEY_LOCAL_MACHINE, kHardwareSettingsKey, kSetWaveCardFile, ""));
}

}  // namespace orbi::msgpump
