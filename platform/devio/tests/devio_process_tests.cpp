// Device I/O from another process than the host's.
#include "platform/devio/devio.h"

#include <cstring>

#include <gtest/gtest.h>

#include "platform/khost/tests/fixture.h"
#include "testing/child.h"

namespace {

using namespace testdrv;
using orbi::devio::CallerField;
using orbi::devio::CallerRef;
using orbi::devio::Direction;

// Runs without a host: the parent starts this child before StartTestHost. Each exit code marks one
// step, so a failed comparison in the parent shows which one broke: 2 for the open, 3 for the
// arena.
ORBI_TEST_CHILD(no_host)
{
    HANDLE h = CreateFile("\\\\.\\TestDev1", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_NOT_FOUND)
        return 2;
    return orbi::devio::CallerArena() == nullptr ? 0 : 3;
}

// The other side of the test, in a process that did not load the driver. Exit codes 2 to 9 each
// stand for one step.
ORBI_TEST_CHILD(client)
{
    HANDLE h = CreateFile("\\\\.\\TESTDEV1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 2;
    if (!orbi::devio::CallerArena())
        return 3;
    orbi::devio::SetMarshalling(kMarshal, {CallerField{0, 16, Direction::In}, CallerField{4, 0, Direction::InOut}});
    unsigned char guid[16], result[100];
    for (int i = 0; i < 16; ++i)
        guid[i] = static_cast<unsigned char>(i * 3);
    // The fill is a marker: result is 100 bytes but its ref covers 64, so byte 64 must still read
    // 0x55 after the request.
    std::memset(result, 0x55, sizeof result);
    std::uint32_t in[3] = {CallerRef(guid).offset, CallerRef(result, 64).offset, 64};
    std::uint32_t done = 0;
    DWORD bytes = 0;
    if (!DeviceIoControl(h, kMarshal, in, 12, &done, 4, &bytes, nullptr) || done != 1)
        return 4;
    // The expected bytes are the guid repeated and inverted: for i = 17 that is guid[1] = 3, so
    // 0xFC.
    for (int i = 0; i < 64; ++i)
        if (result[i] != static_cast<unsigned char>(((i % 16) * 3) ^ 0xFF))
            return 5;
    if (result[64] != 0x55)
        return 6;  // nothing past the marshalled length
    // Address 16 is no usable input buffer; the call has to fail as a bad parameter with a byte
    // count of 0.
    if (DeviceIoControl(h, kEcho, reinterpret_cast<void*>(16), 4, result, 4, &bytes, nullptr) ||
        GetLastError() != ERROR_INVALID_PARAMETER || bytes != 0)
        return 7;
    // Only the 5 letters are sent. The zeroed 8-byte buffer supplies the terminator that
    // std::string(back) needs.
    char text[6] = "hello", back[8] = {};
    if (!DeviceIoControl(h, kBuffered, text, 5, back, 8, &bytes, nullptr) || bytes != 5 || std::string(back) != "olleh")
        return 8;
    return CloseHandle(h) ? 0 : 9;
}

TEST(DevioProcesses, AClientReachesTheDeviceAndItsMarshalledBuffersComeBack)
{
    EXPECT_EQ(orbi::testing::RunChild("no_host"), 0);
    // The order matters: no_host needs the time before this call, and client needs both the host
    // and the driver.
    ASSERT_EQ(orbi::testing::StartTestHost(true), STATUS_SUCCESS);
    ASSERT_EQ(orbi::kh::LoadDriver("TESTDRV", orbi::testing::kTestDriverImage), STATUS_SUCCESS);
    EXPECT_EQ(orbi::testing::RunChild("client"), 0);
    orbi::kh::Stop();
}

}  // namespace
