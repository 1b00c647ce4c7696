// The server's memory over a session: clients load a bank of many instruments and free it,
// again and again, by every way a client frees; what the server holds after the last free is
// what it held after the first.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "enginectl/kx_connection.h"
#include "enginectl/kx_device.h"
#include "enginectl/loaded_instruments.h"
#include "platform/base/base.h"
#include "platform/ipc/ipc.h"
#include "testing/child.h"
#include "testing/msgpump_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/resident.h"

namespace {

namespace rt = orbi::testing;

// A bank the size of a General MIDI one: 136 instruments, each with 12 regions of two
// velocity cases (some 10 KB of engine records apiece), over a few short waves.
constexpr int kBankInstruments = 136;
constexpr int kCycles = 30;
constexpr std::uint64_t kGrowthMargin = 5ull << 20;

std::string BankFile()
{
    rt::OrbPlan plan = rt::BasicOrbPlan(kBankInstruments, 12, 64, 1);
    for (rt::OrbInstrument& inst : plan.instruments)
        inst.uniqueGuid = true;  // the file's instruments are found again by GUID
    const std::string path = orbi::PathJoin(orbi::HomeDirectory(), "bank.orb");
    EXPECT_TRUE(rt::WriteOrbFile(plan, path));
    return path;
}

// args: the bank, the way it goes ("unload", "delete", "end"). Loads the bank whole onto
// channel 0 with nothing loaded before, then frees it that way; with "end" the connection's
// end frees it (the last connection of the client frees every instrument).
ORBI_TEST_CHILD(mem_cycle)
{
    CKx kx;
    CHECK_OR(kx.IsBound(), 2, "no engine");
    CLoadedInstruments* loaded = kx.GetLoadedInstruments();
    CHECK_OR(loaded && loaded->HowManyLoaded() == 0, 3, "%d instruments loaded before the load",
             loaded ? loaded->HowManyLoaded() : -1);
    CHECK_OR(kx.DownloadInstrument(args.at(0), 0), 4, "the bank did not load: 0x%x", unsigned(kx.GetResult()));
    loaded = kx.GetLoadedInstruments();
    CHECK_OR(loaded->HowManyLoaded() == kBankInstruments, 5, "%d instruments loaded", loaded->HowManyLoaded());
    const std::string& way = args.at(1);
    if (way == "unload") {
        CHECK_OR(kx.UnloadFile(args.at(0)), 6, "the unload failed: 0x%x", unsigned(kx.GetResult()));
    } else if (way == "delete") {
        std::vector<DWORD> handles;
        loaded->UpdateHeadPosition(0, true);
        for (DWORD h = loaded->GetKX(); h != 0; h = loaded->GetNext())
            handles.push_back(h);
        CHECK_OR(handles.size() == kBankInstruments, 7, "%zu handles listed", handles.size());
        for (DWORD h : handles)
            CHECK_OR(loaded->DeleteInstrument(h) == 0, 8, "the delete of %#x failed", unsigned(h));
    } else {
        return 0;  // the connection's end frees them
    }
    loaded = kx.GetLoadedInstruments();
    CHECK_OR(loaded->HowManyLoaded() == 0, 9, "%d instruments left", loaded->HowManyLoaded());
    return 0;
}

// Thirty loads and frees of the bank against one server, for each way a client frees: the
// server's arena pages after the last free are within 5 MB of those after the first.
TEST(EngineMemory, ABankLoadedAndFreedThirtyTimesLeavesTheServerWhereTheFirstFreeDid)
{
    const std::string bank = BankFile();
    for (const char* way : {"unload", "delete", "end"}) {
        SCOPED_TRACE(way);
        rt::MsgpumpServer server;
        ASSERT_TRUE(server.Start()) << server.Output();
        std::vector<std::uint64_t> after;
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            ASSERT_EQ(rt::RunChild("mem_cycle", {bank, way}), 0) << "cycle " << cycle << "\n" << server.Output();
            after.push_back(rt::ResidentBytes(server.pid(), true));
            ASSERT_NE(after.back(), 0u);
        }
        const std::uint64_t first = after.front(), last = after.back();
        std::printf("%s: server arena pages after the first free %.1f MB, after the tenth %.1f MB, after the last %.1f MB\n",
                    way, double(first) / (1 << 20), double(after[9]) / (1 << 20), double(last) / (1 << 20));
        EXPECT_LE(last, first + kGrowthMargin) << "grew " << double(last - first) / (1 << 20) << " MB";
        EXPECT_EQ(server.Stop(), 0) << server.Output();
    }
}


// --- Stale handles and views --------------------------------------------------------------------
// One client keeps the handles of a bank's instruments, and views of half of them, while
// another frees that bank and loads and frees a second one again and again. Whatever the
// first reads through its views is its own instrument's bytes or zeros; its handles name
// nothing once freed; a walk of the list finds only the second bank's instruments, each
// naming itself.

constexpr int kSmallBank = 8;
constexpr int kReloads = 12;
constexpr const char* kChanged = "mem.changed";  // the cycler changed the list (auto-reset)
constexpr const char* kPassed = "mem.passed";    // the holder checked after it (auto-reset)
constexpr const char* kReady = "mem.ready";      // the holder holds its handles and views
constexpr const char* kDone = "mem.done";        // the cycler has finished
constexpr DWORD kEventWaitMs = 60000;

std::string NamedBank(const char* name, const char* prefix)
{
    rt::OrbPlan plan = rt::BasicOrbPlan(kSmallBank, 12, 16, 1);
    for (std::size_t i = 0; i < plan.instruments.size(); ++i) {
        plan.instruments[i].name = std::string(prefix) + " " + std::to_string(i);
        plan.instruments[i].uniqueGuid = true;
    }
    const std::string path = orbi::PathJoin(orbi::HomeDirectory(), name);
    EXPECT_TRUE(rt::WriteOrbFile(plan, path));
    return path;
}

bool Starts(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

HANDLE Event(const char* name)
{
    return OpenEvent(EVENT_ALL_ACCESS, FALSE, name);
}

// args: the first bank. Loads it, keeps its handles and views of the even ones, then checks
// until the cycler is done, once at least after each of its changes.
ORBI_TEST_CHILD(mem_holder)
{
    namespace kx = orbi::kx;
    CKx engine;
    CHECK_OR(engine.IsBound(), 2, "no engine");
    CHECK_OR(engine.DownloadInstrument(args.at(0), 0), 3, "the first bank did not load");
    CLoadedInstruments* loaded = engine.GetLoadedInstruments();
    std::vector<DWORD> handles;
    for (DWORD h = loaded->GetKX(); h != 0; h = loaded->GetNext())
        handles.push_back(h);
    CHECK_OR(handles.size() == kSmallBank, 4, "%zu instruments listed", handles.size());
    struct Held {
        kx::tagKXWave* view;
        DWORD handle;
        char name[256];
    };
    std::vector<Held> views;
    for (std::size_t i = 0; i < handles.size(); i += 2) {
        Held v{orbi::kxctl::KxGetInstrumentOnChannel(handles[i]), handles[i], {}};
        CHECK_OR(v.view, 5, "no view of %#x", unsigned(handles[i]));
        std::memcpy(v.name, v.view->name, sizeof v.name);
        CHECK_OR(Starts(v.name, "Alpha"), 6, "the view shows \"%.40s\"", v.name);
        views.push_back(v);
    }
    HANDLE changed = Event(kChanged), passed = Event(kPassed), ready = Event(kReady), done = Event(kDone);
    CHECK_OR(changed && passed && ready && done && SetEvent(ready), 7, "no events");

    bool freed = false;  // the first change frees the first bank
    unsigned changes = 0, passes = 0;
    for (bool last = false; !last;) {
        last = WaitForSingleObject(done, 0) == WAIT_OBJECT_0;
        const bool change = WaitForSingleObject(changed, 0) == WAIT_OBJECT_0;
        if (change) {
            freed = true;
            ++changes;
        }
        for (const Held& v : views) {
            char now[256];
            std::memcpy(now, v.view->name, sizeof now);
            const bool own = std::memcmp(now, v.name, sizeof now) == 0;
            const bool zeros = std::all_of(now, now + sizeof now, [](char c) { return c == 0; });
            CHECK_OR(own || zeros, 10, "pass %u: the view of %#x shows \"%.40s\"", passes, unsigned(v.handle), now);
            const DWORD self = v.view->handle.offset;
            CHECK_OR(self == v.handle || self == 0, 11, "pass %u: the view of %#x names %#x", passes,
                     unsigned(v.handle), unsigned(self));
        }
        for (DWORD h : handles) {
            char name[256];
            orbi::kxctl::KxGetInstrumentName(h, name);
            CHECK_OR(!freed || !orbi::kxctl::KxIsHandleValid(h), 12, "pass %u: freed handle %#x is valid", passes,
                     unsigned(h));
            CHECK_OR(!freed || name[0] == 0, 13, "pass %u: freed handle %#x is named \"%.40s\"", passes, unsigned(h),
                     name);
        }
        // A record freed while the walk holds its view reads as zeros.
        unsigned listed = 0;
        for (kx::tagKXWave* w = orbi::kxctl::KxGetFirstInstrument(); w; ++listed) {
            char name[256];
            std::memcpy(name, w->name, sizeof name);
            const DWORD self = w->handle.offset;
            CHECK_OR(listed < 4 * kSmallBank, 14, "the list does not end");
            const bool zeros = self == 0 && std::all_of(name, name + sizeof name, [](char c) { return c == 0; });
            CHECK_OR(zeros || Starts(name, "Beta") || (!freed && Starts(name, "Alpha")), 15,
                     "pass %u: a listed record shows \"%.40s\"", passes, name);
            CHECK_OR(!freed || std::find(handles.begin(), handles.end(), self) == handles.end(), 16,
                     "pass %u: a listed record has the freed handle %#x", passes, unsigned(self));
            kx::tagKXWave* next = orbi::kxctl::KxGetNextInstrument(w);
            orbi::kxctl::KxReleaseInstrument(w);
            w = next;
        }
        ++passes;
        if (change)
            SetEvent(passed);
    }
    for (Held& v : views)
        orbi::kxctl::KxReleaseInstrumentView(v.view);
    std::printf("the holder checked %u times over %u changes\n", passes, changes);
    CHECK_OR(changes == 1 + 2 * kReloads, 20, "%u changes seen", changes);
    return 0;
}

// args: the first bank, the second. Frees the first, then loads and frees the second, waiting
// after each change until the holder has checked once.
ORBI_TEST_CHILD(mem_cycler)
{
    CKx engine;
    CHECK_OR(engine.IsBound(), 2, "no engine");
    HANDLE changed = Event(kChanged), passed = Event(kPassed), done = Event(kDone);
    CHECK_OR(changed && passed && done, 3, "no events");
    auto changedWait = [&] {
        return SetEvent(changed) && WaitForSingleObject(passed, kEventWaitMs) == WAIT_OBJECT_0;
    };
    CHECK_OR(engine.UnloadFile(args.at(0)), 4, "the first bank was not freed: 0x%x", unsigned(engine.GetResult()));
    CHECK_OR(changedWait(), 5, "the holder failed or never checked");
    for (int i = 0; i < kReloads; ++i) {
        CHECK_OR(engine.DownloadInstrument(args.at(1), 1), 6, "load %d of the second bank failed", i);
        CHECK_OR(changedWait(), 7, "the holder failed or never checked after load %d", i);
        CHECK_OR(engine.UnloadFile(args.at(1)), 8, "free %d of the second bank failed", i);
        CHECK_OR(changedWait(), 9, "the holder failed or never checked after free %d", i);
    }
    SetEvent(done);
    return 0;
}

TEST(EngineMemory, AClientsStaleHandlesAndViewsNeverReachAnotherInstrument)
{
    const std::string first = NamedBank("alpha.orb", "Alpha"), second = NamedBank("beta.orb", "Beta");
    HANDLE events[] = {CreateEvent(nullptr, FALSE, FALSE, kChanged), CreateEvent(nullptr, FALSE, FALSE, kPassed),
                       CreateEvent(nullptr, TRUE, FALSE, kReady), CreateEvent(nullptr, TRUE, FALSE, kDone)};
    for (HANDLE e : events)
        ASSERT_TRUE(e);
    rt::MsgpumpServer server;
    ASSERT_TRUE(server.Start()) << server.Output();
    const pid_t holder = rt::SpawnChild("mem_holder", {first});
    ASSERT_GT(holder, 0);
    ASSERT_EQ(WaitForSingleObject(events[2], kEventWaitMs), WAIT_OBJECT_0);
    const int cycler = rt::RunChild("mem_cycler", {first, second});
    SetEvent(events[3]);  // a holder that failed leaves the cycler waiting: the holder ends either way
    EXPECT_EQ(rt::WaitChild(holder), 0) << server.Output();
    EXPECT_EQ(cycler, 0);
    for (HANDLE e : events)
        CloseHandle(e);
    EXPECT_EQ(server.Stop(), 0) << server.Output();
}

}  // namespace
