// Device I/O in the host process.
#include "platform/devio/devio.h"

#include <cstring>

#include <gtest/gtest.h>

#include "platform/khost/tests/fixture.h"

namespace {

using namespace testdrv;
using orbi::devio::CallerField;
using orbi::devio::CallerRef;
using orbi::devio::Direction;

// Gives each test its own host in this process, with the driver loaded and one open device handle.
// A failed ASSERT in SetUp skips the test body but TearDown still runs, which is why the handle
// starts out as INVALID_HANDLE_VALUE.
class Devio : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(orbi::testing::StartTestHost(false), STATUS_SUCCESS);
        ASSERT_EQ(orbi::kh::LoadDriver("TESTDRV", orbi::testing::kTestDriverImage), STATUS_SUCCESS);
        // The Global prefix and the lower-case name must reach the same device that other tests
        // open as TestDev1.
        device = CreateFile("\\\\.\\Global\\testdev1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
    }
    void TearDown() override
    {
        CloseHandle(device);
        // The table is set per control code, not per handle, so it is emptied here to keep one
        // test's fields from applying to the next.
        orbi::devio::SetMarshalling(kMarshal, {});
        orbi::kh::Stop();
    }
    HANDLE device = INVALID_HANDLE_VALUE;
};

TEST_F(Devio, OpeningReportsWin32Errors)
{
    struct Case {
        const char* path;
        DWORD error;
    };
    for (Case c : {Case{"\\\\.\\NoSuchDev1", ERROR_FILE_NOT_FOUND}, Case{"C:\\file.txt", ERROR_PATH_NOT_FOUND},
                   Case{"\\\\.\\Bad\\Name", ERROR_INVALID_NAME}}) {
        // Clears the error left by the previous case, so that a call that sets none cannot pass on
        // an old value.
        SetLastError(0);
        EXPECT_EQ(CreateFile(c.path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    // The path is one that opens without the flag, so the refusal comes from FILE_FLAG_OVERLAPPED
    // alone.
    EXPECT_EQ(CreateFile("\\\\.\\TestDev1", 0, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Devio, RequestsReportBytesAndStatusLikeTheSystemDoes)
{
    char in[4] = {'a', 'b', 'c', 'd'}, out[8] = {};
    // The start value 99 is neither expected result, so the checks show that the call wrote the
    // count, on success (4) and on failure (0).
    DWORD bytes = 99;
    EXPECT_TRUE(DeviceIoControl(device, kEcho, in, 4, out, 8, &bytes, nullptr));
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(std::memcmp(out, in, 4), 0);

    bytes = 99;
    EXPECT_FALSE(DeviceIoControl(device, kEcho, reinterpret_cast<void*>(16), 4, out, 8, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(bytes, 0u);

    // A completion's information is passed on exactly; the Win32 call can show 32 bits of it.
    unsigned char complete[12];
    NTSTATUS overflow = STATUS_BUFFER_OVERFLOW;
    // The driver's input is 4 bytes of status followed directly by 8 bytes of information. This
    // value needs more than 32 bits: its low half is 5, which is what DeviceIoControl has to
    // report, while Control returns all of it.
    ULONGLONG info = 0x7'0000'0005ull;
    std::memcpy(complete, &overflow, 4);
    std::memcpy(complete + 4, &info, 8);
    ULONG_PTR full = 0;
    EXPECT_EQ(orbi::devio::Control(device, kComplete, complete, 12, nullptr, 0, &full), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(full, info);
    // The same completion through the Win32 call: the warning status becomes a FALSE return with
    // ERROR_MORE_DATA, yet the byte count is still filled in.
    EXPECT_FALSE(DeviceIoControl(device, kComplete, complete, 12, nullptr, 0, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(bytes, 5u);

    // Any non-null OVERLAPPED must be refused; `out` only serves as a pointer that is not null.
    EXPECT_FALSE(DeviceIoControl(device, kEcho, in, 4, out, 8, &bytes, reinterpret_cast<OVERLAPPED*>(out)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Uses a second handle, because the fixture's own must stay open for TearDown.
    HANDLE closed = CreateFile("\\\\.\\TestDev1", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    EXPECT_FALSE(DeviceIoControl(closed, kEcho, in, 4, out, 8, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Devio, CallerBuffersTravelAsTheTableDeclares)
{
    // The request's input: {guid address, result address, result length}.
    orbi::devio::SetMarshalling(kMarshal, {CallerField{0, 16, Direction::In}, CallerField{4, 0, Direction::Out}});
    unsigned char guid[16], result[24] = {};
    for (int i = 0; i < 16; ++i)
        guid[i] = static_cast<unsigned char>(0x10 + i);
    std::uint32_t in[3] = {CallerRef(guid).offset, CallerRef(result, sizeof result).offset, sizeof result};
    std::uint32_t done = 0;
    DWORD bytes;
    ASSERT_TRUE(DeviceIoControl(device, kMarshal, in, 12, &done, 4, &bytes, nullptr));
    EXPECT_EQ(done, 1u);
    // For i = 17 the source byte is guid[1] = 0x11, so the result is 0xEE.
    for (int i = 0; i < 24; ++i)
        ASSERT_EQ(result[i], static_cast<unsigned char>((0x10 + i % 16) ^ 0xFF)) << i;

    // Refs good for one request only: sent again without refs, the driver finds nothing.
    done = 7;
    ASSERT_TRUE(DeviceIoControl(device, kMarshal, in, 12, &done, 4, &bytes, nullptr));
    EXPECT_EQ(done, 0u);

    // A ref that no declared field carries is refused, and forgotten.
    std::uint32_t stray[3] = {0, 0, 0};
    // The returned offset is dropped on purpose, so the ref is pending while `stray` carries only
    // zeros. The identical second request succeeds, which shows that the refused one used the ref
    // up.
    CallerRef(guid);
    EXPECT_FALSE(DeviceIoControl(device, kMarshal, stray, 12, &done, 4, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(DeviceIoControl(device, kMarshal, stray, 12, &done, 4, &bytes, nullptr));
    // A buffer smaller than the table's length for the field.
    std::uint32_t small[3] = {CallerRef(guid, 8).offset, CallerRef(result, 24).offset, 24};
    EXPECT_FALSE(DeviceIoControl(device, kMarshal, small, 12, &done, 4, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Devio, SelectorsLimitAFieldToOneSubCommand)
{
    // As the object service does: the field is a caller address only for sub-command 7.
    constexpr DWORD code = kEcho;
    // The last two values are the selector: the field counts only when the input word at offset 0
    // equals 7.
    orbi::devio::SetMarshalling(code, {CallerField{4, 16, Direction::In, 7u, 0}});
    unsigned char guid[16] = {};
    std::uint32_t in[2] = {7, CallerRef(guid).offset}, out[2] = {};
    DWORD bytes;
    EXPECT_TRUE(DeviceIoControl(device, code, in, 8, out, 8, &bytes, nullptr));
    // The echoed field must come back as the value the caller sent.
    EXPECT_EQ(out[1], in[1]);
    // With sub-command 8 the field is plain data, so the pending ref belongs to no field and the
    // request is refused.
    std::uint32_t other[2] = {8, CallerRef(guid).offset};
    EXPECT_FALSE(DeviceIoControl(device, code, other, 8, out, 8, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // TearDown empties only the table of kMarshal, so this code's table has to be emptied here.
    orbi::devio::SetMarshalling(code, {});
}

}  // namespace
