// Card queries through the DSP station's device: the station device handle, the conversion
// of a card's information reply, and CTLXNoHwUtils.
#include <algorithm>
#include <cstring>
#include <vector>

#include "hwlayer/dspdeck_device.h"
#include "hwlayer/tlxhw.h"
#include "platform/devio/devio.h"
#include "shared/dspdeck_requests.h"

namespace {

using namespace orbi::kx;
using namespace orbi::zrif;

// The position in the table is the flag's bit number, so reordering an entry changes the meaning
// of every reply.
constexpr std::uint32_t kRateOfFlag[] = {32000, 44100, 48000, 88200, 96000};  // rate flag bits 0-4
constexpr std::uint32_t kWidthOfFlag[] = {16, 20, 24, 32};                    // width bits 8-11
constexpr std::uint32_t kDefaultBufferBytes = 8192;
constexpr std::uint8_t kUntouched = 0xCD;

// Copies the directory into a fixed field; a directory that does not fit leaves it empty.
void CopyDirectory(char (&field)[kHwPathBytes], const char* directory)
{
    if (!directory || !orbi::CopyPathToField(field, sizeof field, directory))
        field[0] = 0;
}

}  // namespace

// A failed open is not reported here; the object still exists, and Control and the destructor test
// IsOpen before they use the handle.
CDspdeckDevice::CDspdeckDevice()
{
    m_handle = CreateFile(kDspdeckUserName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

CDspdeckDevice::~CDspdeckDevice()
{
    if (IsOpen())
        CloseHandle(m_handle);
}

// On entry `inOutSize` holds the room in `out`, on return the bytes the driver reported, even when
// the request failed. Null means no room for a reply. With the device closed it is left as it was.
bool CDspdeckDevice::Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD* inOutSize)
{
    if (!IsOpen())
        return false;
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(m_handle, code, const_cast<void*>(in), inSize, out, inOutSize ? *inOutSize : 0,
                                    &returned, nullptr);
    if (inOutSize)
        *inOutSize = returned;
    return ok != FALSE;
}

// Overwrites the whole record, so nothing the caller had put in `cap` survives.
void ZrifInfoToCap(const tagZRIFDeviceInfo& info, std::uint32_t index, tagZRDeviceCap* cap)
{
    *cap = tagZRDeviceCap{};
    // The reply comes from a card driver: its name is cut at its field's end.
    const std::size_t nameLength = strnlen(info.name, sizeof info.name);
    // At most one byte less than the field is copied; the zeroing above supplies the terminator.
    std::memcpy(cap->name, info.name, std::min(nameLength, sizeof cap->name - 1));
    cap->waveOutId = 0;
    cap->hardwareType = HWTYPE_CUSTOMMULTI;
    cap->cardId = CARDID_GENERIC;
    // Whole pairs only: 5 channels give 2.
    cap->outputPairs = info.channels / 2;
    cap->stereo = (info.flags & kInfoStereoOutputs) ? 1 : 0;
    // Packs the supported rates to the front in ascending order: with bits 1 and 2 set, rates[0]
    // is 44100, rates[1] is 48000 and rateCount is 2. Bits beyond the table are ignored.
    for (unsigned bit = 0; bit < std::size(kRateOfFlag); ++bit)
        if (info.rates & (1u << bit))
            cap->rates[cap->rateCount++] = kRateOfFlag[bit];
    for (unsigned bit = 0; bit < std::size(kWidthOfFlag); ++bit)
        if (info.widths & (kWidth16 << bit))
            cap->widths[cap->widthCount++] = kWidthOfFlag[bit];
    cap->adapterIndex = index;
    cap->deviceId = (info.flags & kInfoDeviceIdValid) ? info.deviceId : kHwNoDeviceId;
    // A card that reports a size of zero gets 8192 bytes.
    cap->bufferBytes = info.bufferBytes ? info.bufferBytes : kDefaultBufferBytes;
}

// Has no failure result of its own: a closed device or a refused request gives zero for both
// status and count.
void StationDeviceCount(CDspdeckDevice& device, std::uint32_t* status, std::uint32_t* count)
{
    const std::uint32_t command = DSPDECK_CMD_GET_DEVICE_COUNT;
    tagDspdeckDeviceCount reply{};
    DWORD size = sizeof reply;
    if (!device.Control(IOCTL_DSPDECK_COMMAND, &command, sizeof command, &reply, &size))
        reply = {};
    *status = reply.status;
    *count = reply.outputs;
}

// `cap` is written only on success, which lets GetZRIFCaps leave the caller's record alone on
// failure.
bool StationDeviceCaps(CDspdeckDevice& device, std::uint32_t index, tagZRDeviceCap* cap)
{
    const std::uint32_t request[2] = {DSPDECK_CMD_GET_DEVICE_CAPS, index};
    // The station writes the whole record or nothing: a reply still all marker bytes is none.
    std::vector<std::uint8_t> reply(sizeof(tagZRIFDeviceInfo), kUntouched);
    DWORD size = static_cast<DWORD>(reply.size());
    if (!device.Control(IOCTL_DSPDECK_COMMAND, request, sizeof request, reply.data(), &size) ||
        std::all_of(reply.begin(), reply.end(), [](std::uint8_t b) { return b == kUntouched; }))
        return false;
    tagZRIFDeviceInfo info;
    // Copied out of the byte buffer so that the fields are read from a real, aligned object.
    std::memcpy(&info, reply.data(), sizeof info);
    ZrifInfoToCap(info, index, cap);
    return true;
}

// The request is the 4-byte command followed directly by the settings; no reply data is expected,
// only success or failure.
bool StationSetOutputConfig(CDspdeckDevice& device, const tagHWSettings& settings)
{
    std::uint8_t request[4 + sizeof(tagHWSettings)];
    const std::uint32_t command = DSPDECK_CMD_SET_OUTPUT_CONFIG;
    std::memcpy(request, &command, 4);
    std::memcpy(request + 4, &settings, sizeof settings);
    DWORD size = 0;
    return device.Control(IOCTL_DSPDECK_COMMAND, request, sizeof request, nullptr, &size);
}

CTLXNoHwUtils::CTLXNoHwUtils(const char* programDirectory)
{
    CopyDirectory(m_programDirectory, programDirectory);
    // This system is of the NT family: the station's device, never the 9x gate.
    m_isNT = true;
    m_device = new CDspdeckDevice();
}

CTLXNoHwUtils::~CTLXNoHwUtils()
{
    if (m_gate) {
        m_gate->CloseRing0Gate();
        delete m_gate;
    }
    delete m_device;
}

// Asks the station on each call, so the result can differ between calls.
int CTLXNoHwUtils::GetNumOfZRIFCards()
{
    std::uint32_t status = 0, count = 0;
    if (m_device && m_device->IsOpen())
        StationDeviceCount(*m_device, &status, &count);
    m_cardCount = count;
    return static_cast<int>(count);
}

// The cheap tests come first, so a null record or negative index sends no request. The count is
// then asked afresh: with 3 cards, index 2 passes and 3 fails. A closed device counts 0 and so
// refuses every index.
BOOL CTLXNoHwUtils::GetZRIFCaps(int index, tagZRDeviceCap* caps)
{
    if (!caps || !m_isNT || !m_device || index < 0 || index >= GetNumOfZRIFCards())
        return FALSE;
    return StationDeviceCaps(*m_device, static_cast<std::uint32_t>(index), caps) ? TRUE : FALSE;
}
