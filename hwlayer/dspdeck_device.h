// The DSP station's device for the hardware layer's queries, and the conversion of a card's
// information reply into adapter capabilities.
#pragma once

#include <cstdint>

#include "platform/base/base.h"
#include "shared/hw_settings.h"
#include "shared/zrif.h"

// A short-lived handle on "\\.\Dspdeck1".
class CDspdeckDevice {
public:
    CDspdeckDevice();
    ~CDspdeckDevice();
    CDspdeckDevice(const CDspdeckDevice&) = delete;
    CDspdeckDevice& operator=(const CDspdeckDevice&) = delete;

    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    // True when the device answered; *inOutSize: the output's size in, the bytes returned out.
    bool Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD* inOutSize);

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// The capabilities of station output `index` from the card's information reply: wave-out
// id 0, HWTYPE_CUSTOMMULTI, CARDID_GENERIC; the enable map and hardware id stay 0.
void ZrifInfoToCap(const orbi::zrif::tagZRIFDeviceInfo& info, std::uint32_t index, tagZRDeviceCap* cap);

// The station's output count ({status, count}); {0, 0} when it does not answer.
void StationDeviceCount(CDspdeckDevice& device, std::uint32_t* status, std::uint32_t* count);
// Output `index`'s capabilities; false (cap untouched) when the station gave none.
bool StationDeviceCaps(CDspdeckDevice& device, std::uint32_t index, tagZRDeviceCap* cap);
// DSPDECK_CMD_SET_OUTPUT_CONFIG with the settings; true when the station answered.
bool StationSetOutputConfig(CDspdeckDevice& device, const tagHWSettings& settings);
