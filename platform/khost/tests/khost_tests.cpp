// The kernel host in one process: names, requests, memory, drivers, dispatcher objects.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/khost/tests/fixture.h"
#include "testing/sanitized.h"

namespace {

namespace kh = orbi::kh;
using orbi::testing::Send;
using orbi::testing::WaitUntil;
using namespace testdrv;

// --- Pure functions ------------------------------------------------------------------------

TEST(RequestCodes, AreBuiltFromTypeFunctionMethodAndAccess)
{
    // The device type sits in the top 16 bits, the access in bits 14 and 15, the function from bit
    // 2 up and the method in the lowest two bits. For function 0x815 with METHOD_NEITHER that
    // gives 0x815 << 2 = 0x2054, plus 3, so 0x2057 under 0xD056.
    static_assert(CTL_CODE(0xD056, 0x800, METHOD_IN_DIRECT, FILE_ANY_ACCESS) == 0xD0562001);
    static_assert(CTL_CODE(0xD056, 0x803, METHOD_NEITHER, FILE_ANY_ACCESS) == 0xD056200F);
    static_assert(CTL_CODE(0xD056, 0x815, METHOD_NEITHER, FILE_ANY_ACCESS) == 0xD0562057);
    static_assert(CTL_CODE(0xD056, 0x803, METHOD_IN_DIRECT, FILE_ANY_ACCESS) == 0xD056200D);
    static_assert(CTL_CODE(0x8900, 0x006, METHOD_BUFFERED, FILE_ANY_ACCESS) == 0x89000018);
    // Decoding takes the fields back out: the low two bits of 0x57 are 3, which is METHOD_NEITHER.
    static_assert(METHOD_FROM_CTL_CODE(0xD0562057) == METHOD_NEITHER);
    static_assert(DEVICE_TYPE_FROM_CTL_CODE(0xD0562057) == 0xD056);
    SUCCEED();
}

TEST(DriverImages, MapToAModuleFileByTheirPlainName)
{
    struct Case {
        const char* image;
        const char* module;
    };
    for (Case c : {Case{"\\SystemRoot\\System32\\drivers\\kx.sys", "kx.so"},
                   Case{"C:\\WINDOWS\\system32\\drivers\\dspdeck.sys", "dspdeck.so"}, Case{"FILESPY.sys", "FILESPY.so"},
                   Case{"..\\..\\evil.SYS", "evil.so"}, Case{"/tmp/x/y.sys", "y.so"}, Case{"kx.dll", ""}, Case{".sys", ""},
                   Case{"..sys", ""}, Case{"k x.sys", ""}, Case{"kx.sys\\", ""}, Case{"", ""}, Case{"a$b.sys", ""}})
        EXPECT_EQ(kh::ModuleFileFor(c.image), c.module) << c.image;
}

TEST(CountedStrings, DeviceNamesAreBuiltWithinTheirBuffer)
{
    // The sizes are chosen so that the last append overflows: "\Device\Kxwave" takes 14 characters
    // or 28 bytes, the digit makes 30, and 16 more characters would need 62 of the 50 bytes.
    WCHAR buffer[25];  // 50 bytes
    // Length and MaximumLength count bytes, not characters, and Length starts at 0 so that the
    // first append writes at the start of the buffer.
    UNICODE_STRING name{0, sizeof buffer, buffer};
    ASSERT_EQ(RtlAppendUnicodeToString(&name, u"\\Device\\Kxwave"), STATUS_SUCCESS);
    WCHAR digits[12];
    UNICODE_STRING number{0, sizeof digits, digits};
    ASSERT_EQ(RtlIntegerToUnicodeString(0, 10, &number), STATUS_SUCCESS);
    ASSERT_EQ(RtlAppendUnicodeStringToString(&name, &number), STATUS_SUCCESS);
    // The string is built from Length / 2 characters because a counted string need not end in a
    // terminator.
    EXPECT_EQ(std::u16string(name.Buffer, name.Length / 2), u"\\Device\\Kxwave0");
    EXPECT_EQ(RtlAppendUnicodeToString(&name, u"0123456789ABCDEF"), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::u16string(name.Buffer, name.Length / 2), u"\\Device\\Kxwave0") << "unchanged when it does not fit";
    // The same string still holds "0" from the first conversion, so reading back exactly "BEEF"
    // also shows that a conversion replaces the contents and does not append.
    ASSERT_EQ(RtlIntegerToUnicodeString(0xBEEF, 16, &number), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(number.Buffer, number.Length / 2), u"BEEF");

    ANSI_STRING a;
    RtlInitAnsiString(&a, "Software\\Halden");
    UNICODE_STRING w{};
    // TRUE asks the routine to allocate the destination buffer, so w starts empty and the caller
    // must release it with RtlFreeUnicodeString, which also clears the pointer.
    ASSERT_EQ(RtlAnsiStringToUnicodeString(&w, &a, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(w.Buffer, w.Length / 2), u"Software\\Halden");
    RtlFreeUnicodeString(&w);
    EXPECT_EQ(w.Buffer, nullptr);
}

// --- A host with the test driver ---------------------------------------------------------------

class Host : public ::testing::Test {
protected:
    // A fatal failure here skips the test body but not TearDown, so a host that did start is still
    // stopped. Tests in this fixture can rely on TESTDRV being loaded and on one open handle to
    // it.
    void SetUp() override
    {
        ASSERT_EQ(orbi::testing::StartTestHost(false), STATUS_SUCCESS);
        ASSERT_EQ(kh::LoadDriver("TESTDRV", orbi::testing::kTestDriverImage), STATUS_SUCCESS);
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        file = kh::OpenDevice("\\\\.\\TestDev1", &status);
        ASSERT_TRUE(file) << std::hex << status;
    }
    void TearDown() override
    {
        // The handle is released before the host stops, since an open handle holds up a driver's
        // unload. Tests that have already reset it lose nothing by the second reset.
        file.reset();
        kh::Stop();
    }
    // This is the fixture's own reference to the device; a test that expects an unload to complete
    // at once has to reset it first.
    std::shared_ptr<kh::DeviceFile> file;
};

TEST_F(Host, LinksAreFoundWithoutRegardToCaseAndOnlyByUserPaths)
{
    // Two kinds of failure are kept apart. A well-formed user path with no matching link is not
    // found, while a kernel path, a bare name, an empty name or a further component after the link
    // is an invalid name. The Global prefix is accepted in either case and leads to the same link.
    struct Case {
        const char* path;
        NTSTATUS status;
    };
    for (Case c : {Case{"\\\\.\\testdev1", STATUS_SUCCESS}, Case{"\\\\.\\TESTDEV1", STATUS_SUCCESS},
                   Case{"\\\\.\\Global\\TestDev1", STATUS_SUCCESS}, Case{"\\\\.\\GLOBAL\\testDEV1", STATUS_SUCCESS},
                   Case{"\\\\.\\TestDev0", STATUS_OBJECT_NAME_NOT_FOUND}, Case{"\\\\.\\NoSuch1", STATUS_OBJECT_NAME_NOT_FOUND},
                   Case{"\\\\.\\TestDev1\\x", STATUS_OBJECT_NAME_INVALID}, Case{"\\Device\\TestDev0", STATUS_OBJECT_NAME_INVALID},
                   Case{"\\DosDevices\\TestDev1", STATUS_OBJECT_NAME_INVALID}, Case{"TestDev1", STATUS_OBJECT_NAME_INVALID},
                   Case{"\\\\.\\", STATUS_OBJECT_NAME_INVALID}}) {
        // No case expects STATUS_PENDING, so an open that forgot to store its status would fail
        // the comparison.
        NTSTATUS status = STATUS_PENDING;
        auto f = kh::OpenDevice(c.path, &status);
        EXPECT_EQ(status, c.status) << c.path;
        EXPECT_EQ(f != nullptr, c.status == STATUS_SUCCESS) << c.path;
    }
}

TEST_F(Host, ABadNeitherBufferFailsCleanlyWithInvalidParameterAndNoBytes)
{
    // The sevens are a marker: an output that is still 7 afterwards was not written.
    std::uint32_t out[4] = {7, 7, 7, 7};
    std::uint32_t in[4] = {1, 2, 3, 4};
    // Address 16 lies in the first page, which a normal process does not have mapped, so touching
    // it directly would fault.
    auto* bad = reinterpret_cast<void*>(16);
    struct Case {
        const void* in;
        void* out;
    };
    // The cases are an unreadable input, an unwritable output, and a null input that still claims
    // 16 bytes. In the second the input is good, so the failure has to come from the write side.
    for (Case c : {Case{bad, out}, Case{in, bad}, Case{nullptr, out}}) {
        kh::IoResult r = Send(*file, kEcho, c.in, 16, c.out, 16);
        EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(r.information, 0u);
    }
    EXPECT_EQ(out[0], 7u) << "a failed request writes nothing";
    // Buffers the system copies fail before the driver: also invalid parameter.
    EXPECT_EQ(Send(*file, kBuffered, bad, 8, out, 16).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Send(*file, kStats, in, 4, bad, sizeof(Stats)).status, STATUS_INVALID_PARAMETER);
    // The host is fine and the next request works.
    kh::IoResult ok = Send(*file, kEcho, in, 16, out, 16);
    EXPECT_EQ(ok.status, STATUS_SUCCESS);
    EXPECT_EQ(ok.information, 16u);
    EXPECT_EQ(out[3], 4u);
}

TEST_F(Host, CompletionStatusAndInformationComeBackExactly)
{
    struct Case {
        NTSTATUS status;
        ULONGLONG information;
    };
    // The second value needs more than 32 bits, so a truncated Information would show. The others
    // check that a count is kept beside a warning or an error status, and that a nonzero success
    // code is not flattened to STATUS_SUCCESS.
    for (Case c : {Case{STATUS_SUCCESS, 0}, Case{STATUS_SUCCESS, 0x1'2345'6789ull}, Case{STATUS_BUFFER_OVERFLOW, 12},
                   Case{STATUS_NO_MEMORY, 3}, Case{static_cast<NTSTATUS>(0x00000105), 1}}) {
        // The request is packed without padding: four bytes of status, then eight of information,
        // which starts at an offset unsuitable for a direct ULONGLONG access, hence the copies.
        // The driver completes the request with these very values, even though no output buffer is
        // passed.
        unsigned char in[12];
        std::memcpy(in, &c.status, 4);
        std::memcpy(in + 4, &c.information, 8);
        kh::IoResult r = Send(*file, kComplete, in, sizeof in, nullptr, 0);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.information, c.information);
    }
    // Function 0x9FF is one the test driver does not handle, so its default answer comes back.
    EXPECT_EQ(Send(*file, CTL_CODE(kType, 0x9FF, METHOD_NEITHER, 0), nullptr, 0, nullptr, 0).status,
              STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(Host, BufferedRequestsReturnOnlyTheBytesTheDriverReports)
{
    char in[5] = {'a', 'b', 'c', 'd', 'e'};
    char out[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    // The driver reverses the five input bytes and reports 5. The output has room for 8, and the
    // last three keep their x because the copy back stops at the reported count, not at the
    // buffer's length.
    kh::IoResult r = Send(*file, kBuffered, in, 5, out, 8);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.information, 5u);
    EXPECT_EQ(std::string(out, 8), "edcbaxxx");
}

TEST_F(Host, MemoryAllocatedForTheCallerIsOneArenaOffsetForBothSides)
{
    // The request holds the size and the pool tag; the reply holds the caller's address first and
    // the kernel's second.
    std::uint32_t in[2] = {100, orbi::MakeTag("Tst1")};
    std::uint32_t out[2] = {};
    ASSERT_EQ(Send(*file, kAlloc, in, 8, out, 8).status, STATUS_SUCCESS);
    ASSERT_NE(out[0], 0u);
    EXPECT_EQ(out[0], out[1]) << "caller and kernel addresses of one object are one number";
    // The caller's and the host's arenas are looked up separately, so the offset is resolved once
    // through each of them. Writing byte 99, the last of the block, through one and reading it
    // through the other proves that both reach the same memory.
    orbi::Arena* arena = kh::CallerArena();
    ASSERT_NE(arena, nullptr);
    auto* caller = static_cast<std::uint8_t*>(arena->bytes(out[0], 100));
    ASSERT_NE(caller, nullptr);
    // A new block must arrive zeroed, or the caller could read what an earlier owner left in it.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(caller[i], 0);
    caller[99] = 0xAB;
    EXPECT_EQ(static_cast<std::uint8_t*>(kh::HostArena().bytes(out[1], 100))[99], 0xAB);
    // Holdings are counted per process id. The view belongs to the calling process, which here is
    // the test process itself.
    EXPECT_EQ(kh::Holdings(getpid())->views, 1u);

    // A free names the size and both addresses, and the three must match the allocation. The
    // request itself succeeds either way and the result is in done, which starts at 7 so that the
    // 0 must have been written by the driver.
    std::uint32_t wrong[3] = {99, out[0], out[1]}, done = 7;
    ASSERT_EQ(Send(*file, kFree, wrong, 12, &done, 4).status, STATUS_SUCCESS);
    EXPECT_EQ(done, 0u) << "a free with the wrong size finds nothing";
    EXPECT_EQ(kh::Holdings(getpid())->views, 1u);
    std::uint32_t right[3] = {100, out[0], out[1]};
    ASSERT_EQ(Send(*file, kFree, right, 12, &done, 4).status, STATUS_SUCCESS);
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(kh::Holdings(getpid())->views, 0u);
}

TEST_F(Host, OnlyArenaMemoryCanBeLockedForACaller)
{
    std::uint32_t in[2] = {4096, 0}, mem[2] = {};
    ASSERT_EQ(Send(*file, kAlloc, in, 8, mem, 8).status, STATUS_SUCCESS);

    // The lock request carries the length first and the address last. The second word of the reply
    // is the locked address, or 0 when the lock is refused.
    std::uint32_t lock[3] = {4096, 0, mem[0]}, out[2] = {};
    ASSERT_EQ(Send(*file, kLock, lock, 12, out, 8).status, STATUS_SUCCESS);
    EXPECT_EQ(out[1], mem[0]);
    // A lock is entered in the caller's holdings until it is undone, so the count has to go to 1
    // and return to 0 for a matched pair.
    EXPECT_EQ(kh::Holdings(getpid())->locks, 1u);
    std::uint32_t done = 0;
    ASSERT_EQ(Send(*file, kUnlock, &mem[0], 4, &done, 4).status, STATUS_SUCCESS);
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(kh::Holdings(getpid())->locks, 0u);

    // Addresses the caller does not own: the first page, the control page (its locks, a
    // range running from it into the usable arena), past the arena, host memory, a buffer
    // marshalled for this very request, a range running off the arena's end.
    std::uint32_t local = 0;
    // This buffer is valid for the request it travels with, which makes its slot address the
    // hardest case in the list: it can be resolved, yet it is not arena memory and must not be
    // locked.
    std::vector<kh::CallerBuffer> refs{{kh::CallerBufferAddress(0), &local, 4, true}};
    for (std::uint32_t address : {16u, orbi::kArenaControlOffset, orbi::kArenaControlOffset + 64,
                                  orbi::kArenaFirstAllocation - 16, 64u << 20, 0xE000'0000u,
                                  kh::CallerBufferAddress(0).offset, static_cast<std::uint32_t>((64u << 20) - 100)}) {
        // The length stays at 4096, so the last address, 100 bytes short of 64 MiB, starts inside
        // the arena and ends 3996 bytes beyond it. A check of the start address alone would let it
        // through.
        std::uint32_t bad[3] = {4096, 0, address};
        // The reply is set to nonzero before each request, so a 0 must come from the driver and
        // cannot be left over from the previous round.
        out[1] = 1;
        kh::IoResult r = file->Control({kLock, bad, 12, out, 8, refs});
        EXPECT_EQ(r.status, STATUS_SUCCESS);
        EXPECT_EQ(out[1], 0u) << std::hex << address;
    }
    // A refused lock must not leave an entry behind, or the caller would be charged for something
    // it can never release.
    EXPECT_EQ(kh::Holdings(getpid())->locks, 0u);
}

TEST_F(Host, MarshalledCallerBuffersReachTheDriverAndComeBack)
{
    unsigned char guid[16];
    for (int i = 0; i < 16; ++i)
        guid[i] = static_cast<unsigned char>(i);
    unsigned char result[40] = {};
    // Slot 0 is input only and slot 1 may be written back; the last field of each entry says
    // which.
    std::vector<kh::CallerBuffer> refs{{kh::CallerBufferAddress(0), guid, 16, false},
                                       {kh::CallerBufferAddress(1), result, 40, true}};
    // The request body names the buffers by slot offset, not by process pointer. The driver finds
    // the memory through the entries passed along in refs.
    std::uint32_t in[3] = {kh::CallerBufferAddress(0).offset, kh::CallerBufferAddress(1).offset, 40};
    std::uint32_t done = 0;
    ASSERT_EQ(file->Control({kMarshal, in, 12, &done, 4, refs}).status, STATUS_SUCCESS);
    EXPECT_EQ(done, 1u);
    // The driver repeats the 16 input bytes over the 40 output bytes and inverts them, so
    // result[17] is 1 ^ 0xFF = 0xFE. This checks the length as well as the contents.
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(result[i], static_cast<unsigned char>((i % 16) ^ 0xFF)) << i;
    EXPECT_EQ(guid[3], 3) << "an in-only buffer is not written back";

    // The driver asks for more than was marshalled, names a slot nobody sent, names the
    // arena's control page (its locks), or the caller's own buffer cannot be read: the
    // probe refuses, nothing is written, nothing crashes.
    std::uint32_t tooLong[3] = {in[0], in[1], 41};
    std::uint32_t unsent[3] = {in[0], kh::CallerBufferAddress(5).offset, 4};
    std::uint32_t locks[3] = {in[0], orbi::kArenaControlOffset + 64, 16};
    std::uint32_t fromLocks[3] = {orbi::kArenaControlOffset + 64, in[1], 16};
    // The lock bytes are copied before the bad requests and compared after them, because a stray
    // write into the control page could otherwise pass unnoticed.
    std::uint8_t before[sizeof(orbi::ArenaControl::lock)];
    std::memcpy(before, kh::HostArena().control().lock, sizeof before);
    // In these requests one thing at a time is wrong: 41 bytes against a 40-byte buffer, an output
    // slot that was not sent, then the control page as output and as input. The driver completes
    // them with success and reports the refused probe as 0 in done.
    for (auto* request : {tooLong, unsent, locks, fromLocks}) {
        done = 9;
        EXPECT_EQ(file->Control({kMarshal, request, 12, &done, 4, refs}).status, STATUS_SUCCESS);
        EXPECT_EQ(done, 0u) << std::hex << request[0] << " " << request[1];
    }
    EXPECT_EQ(std::memcmp(before, kh::HostArena().control().lock, sizeof before), 0) << "the locks were written";
    std::vector<kh::CallerBuffer> unreadable{{kh::CallerBufferAddress(0), reinterpret_cast<void*>(16), 16, false},
                                             {kh::CallerBufferAddress(1), result, 40, true}};
    done = 9;
    EXPECT_EQ(file->Control({kMarshal, in, 12, &done, 4, unreadable}).status, STATUS_SUCCESS);
    EXPECT_EQ(done, 0u);
    // Marshalling slots are checked on the way in.
    std::vector<kh::CallerBuffer> misplaced{{orbi::CallerAddr(kh::kCallerBufferBase + 4), guid, 16, false}};
    // The address lies four bytes past the slot base and so is not the start of a slot. Here the
    // request itself fails, unlike the refused probes above, which succeed with done at 0.
    EXPECT_EQ(file->Control({kMarshal, in, 12, &done, 4, misplaced}).status, STATUS_INVALID_PARAMETER);
}

TEST_F(Host, ADriverOpensAnotherDriversDeviceAndCallsItThroughAToken)
{
    Peer peer{};
    std::uint32_t pid = 0;
    // The request succeeds although the peer is absent; what the driver met when opening the other
    // device is returned in peer.status.
    ASSERT_EQ(Send(*file, kPeer, &pid, 4, &peer, sizeof peer).status, STATUS_SUCCESS);
    EXPECT_EQ(peer.status, STATUS_OBJECT_NAME_NOT_FOUND) << "no peer loaded yet";

    ASSERT_EQ(kh::LoadDriver("TESTPEER", orbi::testing::kTestPeerImage), STATUS_SUCCESS);
    ASSERT_EQ(Send(*file, kPeer, &pid, 4, &peer, sizeof peer).status, STATUS_SUCCESS);
    EXPECT_EQ(peer.status, STATUS_SUCCESS);
    ASSERT_NE(peer.token, 0u);
    EXPECT_EQ(peer.answer, 42u);
    // A token resolves only when value and kind both match. The next check flips one high bit,
    // which leaves the low bits as they were but makes the value one that was not handed out.
    EXPECT_EQ(kh::TokenTarget(peer.token, kPeerTokenKind + 1), nullptr) << "a token of another kind";
    EXPECT_EQ(kh::TokenTarget(peer.token ^ 0x0100'0000, kPeerTokenKind), nullptr) << "a stale generation";
    EXPECT_EQ(kh::TokenTarget(0, kPeerTokenKind), nullptr);
}

TEST(Tokens, ResolveOnlyUntilDropped)
{
    int a = 0, b = 0;
    // The table works without a running host, and it stores the bare pointer, so the object has to
    // outlive its token.
    kh::Token ta = kh::MakeToken(&a, 1);
    ASSERT_NE(ta, 0u);
    EXPECT_EQ(kh::TokenTarget(ta, 1), &a);
    kh::DropToken(ta);
    EXPECT_EQ(kh::TokenTarget(ta, 1), nullptr);
    kh::Token tb = kh::MakeToken(&b, 1);  // may reuse the slot, never the value
    EXPECT_NE(tb, ta);
    EXPECT_EQ(kh::TokenTarget(ta, 1), nullptr);
    EXPECT_EQ(kh::TokenTarget(tb, 1), &b);
    // Zero is reserved as the token for nothing: a null target yields it, and looking it up yields
    // null.
    EXPECT_EQ(kh::MakeToken(nullptr, 1), 0u);
}

// The parameter says whether the peer driver loads before the listener. The tests start and stop
// the host themselves, because the load order is what they vary.
class Interfaces : public ::testing::TestWithParam<bool> {};

TEST_P(Interfaces, ArrivalReachesTheListenerWhicheverLoadsFirst)
{
    bool peerFirst = GetParam();
    ASSERT_EQ(orbi::testing::StartTestHost(false), STATUS_SUCCESS);
    std::vector<std::pair<const char*, const char*>> order{{"TESTDRV", orbi::testing::kTestDriverImage},
                                                           {"TESTPEER", orbi::testing::kTestPeerImage}};
    if (peerFirst)
        std::swap(order[0], order[1]);
    for (auto& [service, image] : order)
        ASSERT_EQ(kh::LoadDriver(service, image), STATUS_SUCCESS);
    // The count is polled because the arrival need not have been delivered when LoadDriver
    // returns. It must reach the listener both for an interface that already exists and for one
    // that appears later.
    EXPECT_TRUE(WaitUntil([] { return orbi::testing::DriverStats(0).arrivals == 1; }));
    Stats s = orbi::testing::DriverStats(0);
    EXPECT_EQ(s.arrivals, 1u);
    EXPECT_EQ(s.arrivalValue, 2u) << "the listener called the interface named in the interface's key";

    GUID cls = kPeerInterface;
    PWSTR list = nullptr;
    // The routine allocates the list, which the caller frees with ExFreePool. It is a run of
    // terminated strings closed by an empty one.
    ASSERT_EQ(IoGetDeviceInterfaces(&cls, nullptr, 0, &list), STATUS_SUCCESS);
    UNICODE_STRING first;
    RtlInitUnicodeString(&first, list);
    std::u16string name(first.Buffer, first.Length / 2);
    EXPECT_NE(name.find(u"ORBI#TestPeer0##{5A1DD540-0BD5-11D5-9A47-00E029095C67}"), std::u16string::npos);
    // Index name.size() holds the terminator of the first entry, so a zero right after it is the
    // empty string that closes the list.
    EXPECT_EQ(list[name.size() + 1], 0) << "one entry, then the end of the list";
    ExFreePool(list);
    kh::Stop();
}

INSTANTIATE_TEST_SUITE_P(LoadOrder, Interfaces, ::testing::Values(false, true));

TEST_F(Host, UnloadFreesWhatTheDriverLeftAndForgetsItsTimers)
{
    auto& arena = kh::HostArena();
    // The block count is compared with this snapshot and not with zero, since the host and the
    // loaded driver may hold blocks of their own.
    const auto before = arena.Stats();
    ASSERT_EQ(Send(*file, kLeak, nullptr, 0, nullptr, 0).status, STATUS_SUCCESS);
    ASSERT_EQ(Send(*file, kArmTimer, nullptr, 0, nullptr, 0).status, STATUS_SUCCESS);
    // Waiting for more than two ticks proves that the timer is periodic and running at the moment
    // of the unload, without which the later checks would show nothing.
    EXPECT_TRUE(WaitUntil([] { return orbi::testing::DriverStats(0).timerTicks > 2; }));
    EXPECT_EQ(arena.Stats().blockCount, before.blockCount + 2);
    // With the handle still open the unload would answer STATUS_PENDING and the leak report could
    // not be expected yet.
    file.reset();

    ::testing::internal::CaptureStderr();
    // The service was loaded as TESTDRV, so the lower-case name also checks that services are
    // matched without regard to case.
    EXPECT_EQ(kh::UnloadDriver("testdrv"), STATUS_SUCCESS);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("left pool block 'Leak' of 100 bytes"), std::string::npos) << log;
    EXPECT_NE(log.find("left pool block 'Leak' of 3000 bytes"), std::string::npos) << log;
    EXPECT_EQ(arena.Stats().blockCount, before.blockCount);
    EXPECT_FALSE(kh::DriverLoaded("TESTDRV"));
    // The module is gone; a timer still armed would now run unmapped code.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    NTSTATUS status;
    EXPECT_FALSE(kh::OpenDevice("\\\\.\\TestDev1", &status));
    EXPECT_EQ(status, STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(kh::LoadDriver("TESTDRV", orbi::testing::kTestDriverImage), STATUS_SUCCESS) << "and it loads again";
    // The new instance has armed no timer and its count starts at zero, so a tick during this
    // pause could only come from the old one.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(orbi::testing::DriverStats(0).timerTicks, 0u) << "the old timer was forgotten with the old device";
}

TEST_F(Host, UnloadWaitsForOpenHandlesAndRefusesNewOnes)
{
    // Pending means that the unload has begun but waits for the last handle. From here on the
    // driver no longer counts as loaded and new opens get STATUS_DELETE_PENDING, which differs
    // from the not-found status after a finished unload.
    EXPECT_EQ(kh::UnloadDriver("TESTDRV"), STATUS_PENDING);
    EXPECT_FALSE(kh::DriverLoaded("TESTDRV"));
    NTSTATUS status;
    EXPECT_FALSE(kh::OpenDevice("\\\\.\\TestDev1", &status));
    EXPECT_EQ(status, STATUS_DELETE_PENDING);
    EXPECT_EQ(Send(*file, kEmpty, nullptr, 0, nullptr, 0).status, STATUS_SUCCESS) << "the open handle still works";
    file.reset();
    // The rest of the unload may run after the reset has returned, so loading is retried until it
    // succeeds. The newly loaded driver is left for TearDown.
    EXPECT_TRUE(WaitUntil([] {
        NTSTATUS st = kh::LoadDriver("TESTDRV", orbi::testing::kTestDriverImage);
        return st == STATUS_SUCCESS;
    }));
}

TEST_F(Host, DriversAreRefusedWhenTheyCannotBeFoundLoadedOrStopped)
{
    EXPECT_EQ(kh::LoadDriver("TESTDRV", orbi::testing::kTestDriverImage), STATUS_IMAGE_ALREADY_LOADED);
    EXPECT_EQ(kh::LoadDriver("OTHER", orbi::testing::kTestDriverImage), STATUS_IMAGE_ALREADY_LOADED)
        << "one module, one service";
    // The first name is well formed but has no module behind it. The second contains a space, so
    // it has no module file name at all and is refused as invalid.
    EXPECT_EQ(kh::LoadDriver("NONE", "\\drivers\\nosuch.sys"), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(kh::LoadDriver("BAD", "\\drivers\\bad name.sys"), STATUS_OBJECT_NAME_INVALID);
    ASSERT_EQ(kh::LoadDriver("TESTPEER", orbi::testing::kTestPeerImage), STATUS_SUCCESS);
    // A driver that cannot be unloaded must stay fully loaded after the attempt, which the lookup
    // on the next line confirms.
    EXPECT_EQ(kh::UnloadDriver("TESTPEER"), STATUS_INVALID_DEVICE_REQUEST) << "it has no unload routine";
    EXPECT_TRUE(kh::DriverLoaded("testpeer"));
    EXPECT_EQ(kh::UnloadDriver("NONE"), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(Host, RequestsRunAtPassiveLevelOnTheCallersBehalf)
{
    Who who{};
    ASSERT_EQ(Send(*file, kWho, nullptr, 0, &who, sizeof who).status, STATUS_SUCCESS);
    EXPECT_EQ(who.pid, static_cast<std::uint32_t>(getpid()));
    EXPECT_EQ(who.tid, static_cast<std::uint32_t>(gettid())) << "in the host process, the caller's own thread";
    EXPECT_EQ(who.irql, PASSIVE_LEVEL);
    EXPECT_EQ(orbi::testing::DriverStats(0).entryPid, static_cast<std::uint32_t>(getpid()));
}

// --- Registry ---------------------------------------------------------------------------------------

TEST(KernelRegistry, ValuesAreReadAsPartialInformation)
{
    // The values are written through the user-side registry functions and read through the kernel
    // ones, so the test shows that both work on one store. No host is started for it.
    ASSERT_TRUE(orbi::reg::WriteDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Halden\\Kestrel\\Settings", "Polyphony", 96));
    ASSERT_TRUE(orbi::reg::WriteString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Halden\\Kestrel\\Settings", "Name", "abcdefgh"));
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, u"\\REGISTRY\\MACHINE\\software\\halden\\kestrel\\settings");
    OBJECT_ATTRIBUTES attributes;
    // The attributes keep a pointer to path, not a copy of the text. That is why assigning path
    // again further down is enough to make ZwOpenKey look for another key.
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    ASSERT_EQ(ZwOpenKey(&key, KEY_READ, &attributes), STATUS_SUCCESS);

    // Twenty bytes are the 12-byte header (title index, type and data length) plus 8 of data. A
    // DWORD fits with 12 + 4 = 16, while "abcdefgh" with its terminator needs 12 + 9 = 21 and
    // overflows by one byte.
    UCHAR buffer[20];
    auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
    ULONG length = 0;
    UNICODE_STRING value;
    RtlInitUnicodeString(&value, u"POLYPHONY");
    ASSERT_EQ(ZwQueryValueKey(key, &value, KeyValuePartialInformation, info, sizeof buffer, &length), STATUS_SUCCESS);
    EXPECT_EQ(info->Type, REG_DWORD);
    EXPECT_EQ(info->DataLength, 4u);
    DWORD polyphony;
    std::memcpy(&polyphony, info->Data, 4);
    EXPECT_EQ(polyphony, 96u);
    EXPECT_EQ(length, 16u);

    RtlInitUnicodeString(&value, u"Name");
    EXPECT_EQ(ZwQueryValueKey(key, &value, KeyValuePartialInformation, info, sizeof buffer, &length),
              STATUS_BUFFER_OVERFLOW);
    // On an overflow the header is still filled in and length gives the full size needed, so a
    // caller can allocate that much and ask again.
    EXPECT_EQ(info->Type, REG_SZ);
    EXPECT_EQ(length, 12u + 9u);
    // Eight bytes cannot hold even the 12-byte header, which gives a different status from a
    // header that fits with cut data.
    EXPECT_EQ(ZwQueryValueKey(key, &value, KeyValuePartialInformation, info, 8, &length), STATUS_BUFFER_TOO_SMALL);
    RtlInitUnicodeString(&value, u"Missing");
    EXPECT_EQ(ZwQueryValueKey(key, &value, KeyValuePartialInformation, info, sizeof buffer, &length),
              STATUS_OBJECT_NAME_NOT_FOUND);

    RtlInitUnicodeString(&value, u"OutputSampleRate");
    DWORD rate = 48000;
    // The opposite direction: a value set through the kernel call is read back through the
    // user-side function, whose default of 0 would reveal a lost write.
    ASSERT_EQ(ZwSetValueKey(key, &value, 0, REG_DWORD, &rate, 4), STATUS_SUCCESS);
    EXPECT_EQ(orbi::reg::ReadDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Halden\\Kestrel\\Settings", "OutputSampleRate", 0),
              48000u);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(key), STATUS_INVALID_HANDLE);

    // A missing key and an unknown root must both fail. The check after the loop pins the second
    // down: "Machinery" merely begins like "Machine", so a comparison by prefix would wrongly
    // accept it.
    for (const char16_t* missing : {u"\\Registry\\Machine\\SOFTWARE\\NoSuchKey", u"\\Registry\\Machinery\\SOFTWARE"}) {
        RtlInitUnicodeString(&path, missing);
        EXPECT_NE(ZwOpenKey(&key, KEY_READ, &attributes), STATUS_SUCCESS);
    }
    RtlInitUnicodeString(&path, u"\\Registry\\Machinery\\SOFTWARE");
    EXPECT_EQ(ZwOpenKey(&key, KEY_READ, &attributes), STATUS_OBJECT_NAME_INVALID);
}

// --- Dispatcher objects ------------------------------------------------------------------------------

class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(orbi::testing::StartTestHost(false), STATUS_SUCCESS); }
    void TearDown() override { kh::Stop(); }
};

// Negative times are relative to now and count units of 100 ns, so one millisecond is 10000 of
// them and Relative(50) is -500000. The cast comes before the multiplication because an int would
// overflow above about 214 seconds.
LARGE_INTEGER Relative(int ms)
{
    LARGE_INTEGER t;
    t.QuadPart = -LONGLONG(ms) * 10000;
    return t;
}

TEST_F(Dispatcher, SynchronizationEventsWakeOneWaiterNotificationEventsAll)
{
    for (EVENT_TYPE type : {SynchronizationEvent, NotificationEvent}) {
        KEVENT event;
        KeInitializeEvent(&event, type, FALSE);
        std::atomic<int> woken{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&] {
                // The timeout lets the waiters that are not woken finish, so the joins below
                // return. With a synchronization event two of the three end this way.
                LARGE_INTEGER t = Relative(300);
                if (KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &t) == STATUS_SUCCESS)
                    ++woken;
            });
        // The pause gives the threads time to enter their waits before the event is set.
        // KeSetEvent returns the previous state, hence the 0.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(KeSetEvent(&event, 0, FALSE), 0);
        for (auto& t : waiters)
            t.join();
        EXPECT_EQ(woken.load(), type == SynchronizationEvent ? 1 : 3) << type;
        // A synchronization event resets itself when it releases its waiter, whereas a
        // notification event stays signalled until it is reset.
        EXPECT_EQ(KeReadStateEvent(&event), type == SynchronizationEvent ? 0 : 1);
    }
    KEVENT e;
    KeInitializeEvent(&e, NotificationEvent, FALSE);
    // A zero timeout polls: the wait returns at once with the current state and does not block.
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
    KeSetEvent(&e, 0, FALSE);
    EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
    EXPECT_EQ(KeResetEvent(&e), 1);
    EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
}

// Shared between the DPC thread, which writes it, and the test thread, which reads it. The 64 time
// slots are allocated up front so that the callback need not allocate, and -1 for the level means
// that no DPC has run yet.
struct DpcLog {
    std::atomic<int> count{0};
    std::vector<std::chrono::steady_clock::time_point> times = std::vector<std::chrono::steady_clock::time_point>(64);
    std::atomic<int> irqlSeen{-1};
    std::atomic<pid_t> thread{0};
    std::atomic<bool> otherThread{false};
};

void RecordDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* log = static_cast<DpcLog*>(context);
    // A separate load and store are enough because the DPCs run on a single thread, which
    // otherThread checks. Calls past the 64th are still counted but their times are not stored.
    int n = log->count.load();
    if (n < 64)
        log->times[n] = std::chrono::steady_clock::now();
    log->irqlSeen = KeGetCurrentIrql();
    pid_t me = gettid();
    pid_t expected = 0;
    // The first call stores its thread id. Later exchanges fail and put the stored id in expected,
    // so a differing id means that a second thread ran a DPC.
    if (!log->thread.compare_exchange_strong(expected, me) && expected != me)
        log->otherThread = true;
    // The count is stored last. A reader that sees 10 can therefore read times[9] without a race,
    // since that slot was written before.
    log->count = n + 1;
}

TEST_F(Dispatcher, APeriodicDpcFiresTenTimesNoSoonerThanTenPeriods)
{
    constexpr int kPeriodMs = 50;
    DpcLog log;
    KTIMER timer;
    KDPC dpc;
    KeInitializeTimerEx(&timer, SynchronizationTimer);
    KeInitializeDpc(&dpc, RecordDpc, &log);
    auto start = std::chrono::steady_clock::now();
    // The first expiry comes after 50 ms and the rest at 50 ms intervals, so the tenth is due at
    // 500 ms. FALSE means that the timer was not already set.
    EXPECT_FALSE(KeSetTimerEx(&timer, Relative(kPeriodMs), kPeriodMs, &dpc));
    ASSERT_TRUE(WaitUntil([&] { return log.count >= 10; }));
    auto tenth = log.times[9];
    EXPECT_TRUE(KeCancelTimer(&timer));
    // Cancelling does not recall a DPC that is already queued or running. The flush waits for it,
    // so the count is steady when it is read below and nothing uses the log on this stack after
    // the test returns.
    KeFlushQueuedDpcs();
    // The bound is 10 * 50 * 0.8 = 400 ms, which leaves a fifth of the nominal time as slack.
    double elapsed = std::chrono::duration<double, std::milli>(tenth - start).count();
    // Not before its time; how late a busy machine lets it run says nothing of the timer.
    EXPECT_GE(elapsed, 10 * kPeriodMs * 0.8);
    EXPECT_EQ(log.irqlSeen.load(), DISPATCH_LEVEL);
    EXPECT_FALSE(log.otherThread.load()) << "one DPC thread";
    EXPECT_NE(log.thread.load(), gettid());

    int stopped = log.count;
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kPeriodMs));
    EXPECT_EQ(log.count.load(), stopped) << "a cancelled timer fires no more";
    EXPECT_FALSE(KeCancelTimer(&timer));
}

TEST_F(Dispatcher, TimersAreWaitableAndQueuedDpcsRunOnce)
{
    KTIMER timer;
    KeInitializeTimer(&timer);
    auto start = std::chrono::steady_clock::now();
    KeSetTimer(&timer, Relative(60), nullptr);
    EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
    EXPECT_TRUE(KeReadStateTimer(&timer)) << "a notification timer stays signalled";
    // The timer has expired and is no longer pending, so setting it returns FALSE. The second call
    // finds it pending for another second and returns TRUE.
    EXPECT_FALSE(KeSetTimer(&timer, Relative(1000), nullptr));
    EXPECT_FALSE(KeReadStateTimer(&timer)) << "setting it again clears the signal";
    EXPECT_TRUE(KeSetTimer(&timer, Relative(1000), nullptr)) << "it was set";
    // The timer lives on this stack and is still pending, so it has to be cancelled before the
    // function returns.
    KeCancelTimer(&timer);

    DpcLog log;
    KDPC dpc;
    KeInitializeDpc(&dpc, RecordDpc, &log);
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    // Queue twice while the DPC thread is held busy by a first DPC: the second insert is refused.
    struct Gate {
        KEVENT open;
    } gate;
    KeInitializeEvent(&gate.open, NotificationEvent, FALSE);
    KDPC blocker;
    KeInitializeDpc(
        &blocker,
        [](PKDPC, PVOID g, PVOID, PVOID) {
            // A DPC runs at DISPATCH_LEVEL, where blocking is not allowed, so the gate is polled
            // with a zero timeout.
            LARGE_INTEGER zero{};
            while (KeWaitForSingleObject(&static_cast<Gate*>(g)->open, Executive, KernelMode, FALSE, &zero) != STATUS_SUCCESS)
                std::this_thread::yield();
        },
        &gate);
    EXPECT_TRUE(KeInsertQueueDpc(&blocker, nullptr, nullptr));
    // The order matters: with the blocker ahead of it and the gate closed, this DPC cannot start.
    // It is therefore certain to be still queued when the second insert is tried, whether or not
    // the blocker is already running.
    EXPECT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    EXPECT_FALSE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
    KeSetEvent(&gate.open, 0, FALSE);
    KeFlushQueuedDpcs();
    EXPECT_EQ(log.count.load(), 1);
    // The DPC left the queue when it ran, so there is nothing to remove.
    EXPECT_FALSE(KeRemoveQueueDpc(&dpc));
}

TEST_F(Dispatcher, SpinLocksExcludeAndTheRenderSideOnlyTries)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    // 99 is not a level the test can be at, so reading PASSIVE_LEVEL afterwards proves that the
    // acquire stored the old level.
    KIRQL old = 99;
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    // The attempt comes from another thread while this one holds the lock, and the immediate join
    // keeps it held throughout. The thread raises its own level first because the routine expects
    // its caller to be at DISPATCH_LEVEL already.
    std::thread([&] {
        KIRQL o;
        KeRaiseIrql(DISPATCH_LEVEL, &o);
        EXPECT_FALSE(KeTryToAcquireSpinLockAtDpcLevel(&lock));
        KeLowerIrql(o);
    }).join();
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_TRUE(KeTryToAcquireSpinLockAtDpcLevel(&lock));
    KeReleaseSpinLockFromDpcLevel(&lock);

    // The counter is deliberately a plain long: with four threads adding 20000 each, an increment
    // lost to a failing lock would leave it below 80000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                KIRQL o;
                KeAcquireSpinLock(&lock, &o);
                ++counter;
                KeReleaseSpinLock(&lock, o);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);
}

TEST(DispatcherDeathTest, BlockingAtRaisedLevelAbortsDebugBuilds)
{
    // The sanitizer build compiles the product with its assertions.
    if (!orbi::testing::SanitizedBuild())
        GTEST_SKIP() << "the marker only asserts in builds with assertions";
    // The statement runs in a child process, so neither the abort nor the raised level reaches
    // this one. The timeout must be nonzero, since a zero one is a poll and is allowed at this
    // level, as the DPC gate above relies on.
    EXPECT_DEATH(
        {
            KEVENT e;
            KeInitializeEvent(&e, NotificationEvent, FALSE);
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            LARGE_INTEGER t = Relative(10);
            KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &t);
        },
        "KeWaitForSingleObject called at IRQL 2");
}

// The counter source is a plain function without a context argument, so the value it returns has
// to live in a global.
std::atomic<ULONGLONG> g_fakeCounter{0};
ULONGLONG FakeCounter() { return g_fakeCounter.load(); }

TEST(TimeStampCounter, ComesFromTheInstalledSource)
{
    ULONGLONG a = ReadTimeStampCounter();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_GT(ReadTimeStampCounter(), a);
    g_fakeCounter = 3'000'000'000ull;
    // Installing a source returns the one it replaces, where null stands for the built-in one.
    // Passing null below restores the default, so later tests in this process get a moving counter
    // again.
    EXPECT_EQ(kh::SetTimeStampCounter(FakeCounter), nullptr);
    EXPECT_EQ(ReadTimeStampCounter(), 3'000'000'000ull);
    EXPECT_EQ(kh::SetTimeStampCounter(nullptr), &FakeCounter);
    EXPECT_NE(ReadTimeStampCounter(), 3'000'000'000ull);
}

TEST(HostLifecycle, OneHostPerProcessAndStopIsFinal)
{
    ASSERT_EQ(orbi::testing::StartTestHost(true), STATUS_SUCCESS);
    EXPECT_TRUE(kh::IsHostProcess());
    // The second start is refused and leaves the first host running, as the successful load after
    // it shows.
    EXPECT_EQ(orbi::testing::StartTestHost(true), STATUS_OBJECT_NAME_COLLISION);
    ASSERT_EQ(kh::LoadDriver("TESTDRV", orbi::testing::kTestDriverImage), STATUS_SUCCESS);
    // The status pointer is optional; a null result alone reports a failure.
    auto f = kh::OpenDevice("\\\\.\\TestDev1", nullptr);
    ASSERT_TRUE(f);
    kh::Stop();
    EXPECT_FALSE(kh::IsHostProcess());
    // The shared pointer keeps the handle object alive beyond the stop, so the call is valid and
    // answers with a status. Releasing it afterwards does not prevent a new host from starting.
    EXPECT_EQ(Send(*f, kEmpty, nullptr, 0, nullptr, 0).status, STATUS_DEVICE_NOT_CONNECTED)
        << "a handle kept past the host's stop reaches nothing";
    f.reset();
    ASSERT_EQ(orbi::testing::StartTestHost(true), STATUS_SUCCESS) << "and a host starts again";
    EXPECT_EQ(kh::LoadDriver("TESTDRV", orbi::testing::kTestDriverImage), STATUS_SUCCESS);
    kh::Stop();
}

}  // namespace
