// The host services against doubles of the engine host and the program's windows.
#include "host/core/comp/host_services.h"

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace orbi::comp;

// One question to the engine about a channel. The comparison lets whole vectors be compared, which
// checks the order and the number of questions as well as their content.
struct Ask {
    int port, channel;
    bool operator==(const Ask& o) const { return port == o.port && channel == o.channel; }
};

// Answers from fields that a test sets beforehand and records what the services ask for, so a test
// can check both the result and the side effects.
class FakeWindows final : public CServicesWindows {
public:
    int currentPort = 0;
    std::map<int, int> selected;  // port -> selected channel; ports without an entry have no panel
    bool alt = false, shift = false;
    int startLoads = 0;
    int waveStart = 60;
    std::vector<std::pair<int, UINT>> notified;
    std::vector<std::string> messages;
    int effectHides = 0;
    // Begin adds one and End takes one away, so zero after a call shows that the two were
    // balanced.
    int waitDepth = 0;
    // What WindowAt reports: whether a window was found and the id of its control.
    DropWindow under;
    // The resolve flag of the latest WindowAt call; both drop entry points must pass on their own
    // value.
    bool resolvedTo = false;
    int channelUnderPoint = 9;
    int viewId = 0x10120;

    int CurrentPort() override { return currentPort; }
    // An empty result means that the port has no panel, which differs from a panel whose selected
    // channel is 0.
    std::optional<int> SelectedChannel(int port) override
    {
        auto it = selected.find(port);
        return it == selected.end() ? std::nullopt : std::optional<int>(it->second);
    }
    bool AltHeld() override { return alt; }
    bool ShiftHeld() override { return shift; }
    void StartComponentLoads() override { ++startLoads; }
    int WaveStartPoint() override { return waveStart; }
    void NotifyPortPanel(int port, UINT code, long argument) override
    {
        // The services are expected to pass -1 with each notification, so the value is checked
        // here and not stored.
        EXPECT_EQ(argument, -1);
        notified.emplace_back(port, code);
    }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void HideEffectWindow() override { ++effectHides; }
    void BeginWaitCursor() override { ++waitDepth; }
    void EndWaitCursor() override { --waitDepth; }
    // Moves the point in place by 100, so a test can tell whether the caller's own point was
    // converted: x = 5 becomes 105.
    DropWindow WindowAt(QWidget*, ComponentPoint& point, bool resolve) override
    {
        resolvedTo = resolve;
        point.x += 100;  // "converted"
        return under;
    }
    int ChannelFromPoint(int, const ComponentPoint& point) override
    {
        // 105 is the converted x. The unconverted 5 here would mean that the services looked up
        // the channel before WindowAt had changed the point.
        EXPECT_EQ(point.x, 105);
        return channelUnderPoint;
    }
    int CurrentViewId() override { return viewId; }
};

// Plays the engine from a set of busy channels and keeps each request in order of arrival. It also
// looks at the fake windows, to see whether the wait cursor was up at the time.
class FakeEngine final : public CServicesEngine {
public:
    struct Load {
        std::string path;
        int instrument, channel, port;
        // Taken at the moment of queueing; after the call the cursor is down again and could no
        // longer be checked.
        bool underWaitCursor;
    };
    explicit FakeEngine(FakeWindows& windows) : m_windows(windows) {}
    std::set<std::pair<int, int>> busy;
    // Overrides the busy set, so a search runs to its end and its complete order can be read from
    // asked.
    bool allBusy = false;
    std::vector<Ask> asked;
    std::vector<Load> loads;
    std::vector<std::tuple<std::string, int, bool>> waves;
    std::uint32_t rate = 48000;

    bool IsChannelFree(int port, int channel) override
    {
        // The services must sort out ports outside 0 to 3 and channels outside 0 to 15 themselves.
        // A question beyond these limits fails the test even if the final result is right.
        EXPECT_TRUE(port >= 0 && port < 4 && channel >= 0 && channel < 16) << port << "/" << channel;
        asked.push_back({port, channel});
        return !allBusy && !busy.count({port, channel});
    }
    void QueueInstrumentLoad(const std::string& path, int instrument, int channel, int port) override
    {
        loads.push_back({path, instrument, channel, port, m_windows.waitDepth > 0});
    }
    void AddWave(const std::string& path, int slot, bool downloadNow) override
    {
        waves.emplace_back(path, slot, downloadNow);
    }
    std::uint32_t HardwareSampleRate() override { return rate; }

private:
    // Must outlive this object; the fixture sees to that by declaring the windows before the
    // services.
    FakeWindows& m_windows;
};

// Builds the services around both fakes. The services own the engine fake, and the fixture keeps a
// plain pointer to set it up and read it.
class HostServices : public ::testing::Test {
protected:
    HostServices()
    {
        auto engine = std::make_unique<FakeEngine>(windows);
        // The local variable hides the member of the same name, hence this->. The pointer has to
        // be saved before the move below empties the local one.
        this->engine = engine.get();
        services = std::make_unique<CComponentHostServices>(windows, std::move(engine));
    }
    // Takes the engine away to test the services without one. The fixture's pointer is cleared
    // too, since the fake's owner has given it up; a test must not use engine afterwards.
    void DropEngine()
    {
        services->SetEngine(nullptr);
        engine = nullptr;
    }
    // Declared before services so that it is destroyed after them; both the services and the
    // engine fake refer to it.
    FakeWindows windows;
    FakeEngine* engine;
    std::unique_ptr<CComponentHostServices> services;
};

// The questions for one port over an inclusive range of channels: Pass(0, 0, 3) gives four of
// them, 0 to 3.
std::vector<Ask> Pass(int port, int first, int last)
{
    std::vector<Ask> asks;
    for (int c = first; c <= last; ++c)
        asks.push_back({port, c});
    return asks;
}

void Append(std::vector<Ask>& to, const std::vector<Ask>& more) { to.insert(to.end(), more.begin(), more.end()); }

// Port 254 and channel 255 without flags: channels 0-15 of port 0, then of ports 1, 2, 3.
TEST_F(HostServices, FindFreeChannelFromTheFirstPortTriesEveryPortInTurn)
{
    // With no free channel the search cannot stop early, so asked holds all 4 * 16 = 64 questions.
    engine->allBusy = true;
    ComponentLoadRequest request{nullptr, 0, kChannelHostChoice, kPortFirst};
    EXPECT_FALSE(services->FindFreeChannel(&request));
    std::vector<Ask> expected;
    for (int port = 0; port < 4; ++port)
        Append(expected, Pass(port, 0, 15));
    EXPECT_EQ(engine->asked, expected);
    EXPECT_EQ(request.port, kPortFirst);  // unchanged
    EXPECT_EQ(request.channel, kChannelHostChoice);

    // The same request can be used again because the failed search left its port and channel as
    // they were. Port 0 is full and port 1 is busy up to channel 4, so 1/5 is the first free pair.
    engine->allBusy = false;
    for (int c = 0; c < 16; ++c)
        engine->busy.insert({0, c});
    for (int c = 0; c < 5; ++c)
        engine->busy.insert({1, c});
    EXPECT_TRUE(services->FindFreeChannel(&request));
    EXPECT_EQ(request.port, 1);
    EXPECT_EQ(request.channel, 5);
}

// Start channel 10 without flags: each pass tries 10-15 and then 15 again ten times; the
// channels 0-9 of the start port come last.
TEST_F(HostServices, FindFreeChannelFromChannelTenTriesTheLowChannelsLast)
{
    for (int port = 0; port < 4; ++port)
        for (int c = 0; c < 16; ++c)
            engine->busy.insert({port, c});
    // The one free channel lies below the start channel on the start port, so it is reached after
    // all four ports have had their pass.
    engine->busy.erase({0, 3});
    ComponentLoadRequest request{nullptr, 0, 10, 0};
    ASSERT_TRUE(services->FindFreeChannel(&request));
    EXPECT_EQ(request.port, 0);
    EXPECT_EQ(request.channel, 3);

    // Four passes of 6 + 10 questions and then channels 0 to 3 make 68. The search ends at 3
    // because that channel is free.
    std::vector<Ask> expected;
    for (int port = 0; port < 4; ++port) {
        Append(expected, Pass(port, 10, 15));
        // A pass has 16 steps. From channel 10 the first six reach 15, and the other ten stay
        // there because the channel is capped and does not wrap.
        Append(expected, std::vector<Ask>(10, Ask{port, 15}));
    }
    Append(expected, Pass(0, 0, 3));
    EXPECT_EQ(engine->asked, expected);
}

// The flags, case by case: the first free pair found, and the search order's key points.
TEST(ChannelSearch, FlagsWidenTheSearch)
{
    struct Case {
        const char* what;
        int startPort, startChannel, flags;
        // Everything not listed here counts as busy.
        std::vector<Ask> freePairs;
        std::optional<Ask> found;
    };
    // Worked example: from 1/10 with the next-port flag the search begins on port 2. With wrapping
    // it goes 10 to 15 and then 0 to 4, so 2/4 is found. Without wrapping it stays at 15 and never
    // tries 2/4, while a free 2/15 is found. From port 3 the next port would be 4, which is out of
    // range, and without the port-wrap flag port 0 is not tried.
    const Case cases[] = {
        {"next port, wrapped channels", 1, 10, kSearchNextPort | kSearchWrapChannels, {{2, 4}}, Ask{2, 4}},
        {"next port, channels capped at 15", 1, 10, kSearchNextPort, {{2, 4}}, std::nullopt},
        {"next port, capped channel", 1, 10, kSearchNextPort, {{2, 15}}, Ask{2, 15}},
        {"wrapped channels stay on the port", 1, 10, kSearchWrapChannels, {{1, 2}, {2, 0}}, Ask{1, 2}},
        {"ports wrap", 2, 0, kSearchWrapPorts, {{1, 0}}, Ask{1, 0}},
        {"ports stop at 3", 2, 0, 0, {{1, 0}}, std::nullopt},
        {"past port 3 is busy", 3, 10, kSearchNextPort | kSearchWrapChannels, {{0, 0}}, std::nullopt},
        {"low channels of the start port last", 2, 4, 0, {{2, 1}, {3, 15}}, Ask{3, 15}},
        {"low channels of the start port only", 2, 4, 0, {{2, 1}, {1, 0}}, Ask{2, 1}},
        {"start port 4", 4, 0, 0, {{0, 0}}, std::nullopt},
        {"start channel 16", 0, 16, 0, {{0, 0}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = SearchFreeChannel(c.startPort, c.startChannel, c.flags, [&](int port, int channel) {
            // Holds for the cases that start at port 4 or channel 16 as well: they must end
            // without a question about such a pair.
            EXPECT_TRUE(port >= 0 && port < 4 && channel >= 0 && channel < 16);
            for (const Ask& f : c.freePairs)
                if (f.port == port && f.channel == channel)
                    return true;
            return false;
        });
        // Stops here on a mismatch, so that c.found is known to hold a value when it is read
        // below.
        ASSERT_EQ(found.has_value(), c.found.has_value());
        if (found) {
            EXPECT_EQ(found->port, c.found->port);
            EXPECT_EQ(found->channel, c.found->channel);
        }
    }
}

TEST_F(HostServices, FindFreeChannelUsesTheCurrentPortAndNeedsAnEngine)
{
    windows.currentPort = 2;
    // The current port is a placeholder in the request; on success the services write the real
    // port 2 over it.
    ComponentLoadRequest request{nullptr, 0, 3, kPortCurrent};
    ASSERT_TRUE(services->FindFreeChannel(&request));
    EXPECT_EQ(request.port, 2);
    EXPECT_EQ(request.channel, 3);
    EXPECT_FALSE(services->FindFreeChannel(nullptr));
    DropEngine();
    // The request now holds the valid pair 2/3, so the missing engine is the one reason left for
    // the refusal.
    EXPECT_FALSE(services->FindFreeChannel(&request));
}

TEST_F(HostServices, IsChannelFreeChecksPortAndChannel)
{
    windows.currentPort = 3;
    engine->busy.insert({3, 7});
    struct Case {
        std::uint8_t port, channel;
        bool free;
    };
    // The current port stands for 3 here, so the first and third cases mean the same channel. The
    // first-port value, which FindFreeChannel accepts as a place to start, is no valid port for a
    // question about a single channel.
    const Case cases[] = {{kPortCurrent, 7, false}, {kPortCurrent, 6, true}, {3, 7, false}, {1, 7, true},
                          {4, 0, false},            {0, 16, false},          {kPortFirst, 0, false}};
    for (const Case& c : cases) {
        ComponentLoadRequest request{nullptr, 0, c.channel, c.port};
        // The casts make the two bytes print as numbers; a stream would show them as characters.
        EXPECT_EQ(services->IsChannelFree(&request), c.free) << int(c.port) << "/" << int(c.channel);
    }
    EXPECT_FALSE(services->IsChannelFree(nullptr));
    DropEngine();
    ComponentLoadRequest request{nullptr, 0, 0, 0};
    EXPECT_FALSE(services->IsChannelFree(&request));
}

TEST_F(HostServices, GetEngineInfoIsCutToTheGivenSize)
{
    engine->rate = 44100;
    unsigned char buffer[12];
    // The fill pattern shows which bytes were written. The buffer is longer than the answer, so
    // writing too far would show up as well.
    std::memset(buffer, 0xAA, sizeof buffer);
    ASSERT_TRUE(services->GetEngineInfo(buffer, 4));
    // With room for four bytes the size field alone is written, and it holds the size that was
    // passed in.
    const unsigned char sizeOnly[12] = {4, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(std::memcmp(buffer, sizeOnly, sizeof buffer), 0);

    std::memset(buffer, 0xAA, sizeof buffer);
    ASSERT_TRUE(services->GetEngineInfo(buffer, 12));
    // The size field repeats the 12 that was passed in, though just eight bytes are written. The
    // rate follows with its low byte first: 44100 is 0xAC44, so 0x44 comes before 0xAC.
    const unsigned char whole[12] = {12, 0, 0, 0, 0x44, 0xAC, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(std::memcmp(buffer, whole, sizeof buffer), 0);

    EXPECT_FALSE(services->GetEngineInfo(nullptr, 8));
    EXPECT_FALSE(services->GetEngineInfo(buffer, 0));
    DropEngine();
    EXPECT_FALSE(services->GetEngineInfo(buffer, 8));
}

TEST_F(HostServices, LoadInstrumentChoosesTheChannel)
{
    windows.currentPort = 2;
    windows.selected = {{2, 7}};
    // The first free channel of port 2 becomes 3 while the selected one is 7, so the queued number
    // tells which rule was used.
    for (int c = 0; c < 3; ++c)
        engine->busy.insert({2, c});
    struct Case {
        const char* what;
        std::uint8_t channel, port;
        bool alt;
        int channelQueued, portQueued;
    };
    // Alt matters for 255 alone: it turns the search into the selection. Port 1 has no panel and
    // so no selection, and 250 is queued unchanged. An explicit channel is kept even with Alt
    // held.
    const Case cases[] = {
        {"250 takes the selection without Alt", kChannelCurrent, kPortCurrent, false, 7, 2},
        {"255 takes the first free channel", kChannelHostChoice, kPortCurrent, false, 3, 2},
        {"255 with Alt takes the selection", kChannelHostChoice, kPortCurrent, true, 7, 2},
        {"a port without panel keeps 250", kChannelCurrent, 1, false, 250, 1},
        {"an explicit channel and port", 5, 1, true, 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine->loads.clear();
        windows.alt = c.alt;
        ComponentLoadRequest request{"/sounds/piano.orb", -1, c.channel, c.port};
        ASSERT_TRUE(services->LoadInstrument(&request, false));
        ASSERT_EQ(engine->loads.size(), 1u);
        EXPECT_EQ(engine->loads[0].path, "/sounds/piano.orb");
        EXPECT_EQ(engine->loads[0].instrument, -1);
        EXPECT_EQ(engine->loads[0].channel, c.channelQueued);
        EXPECT_EQ(engine->loads[0].port, c.portQueued);
        // The cursor must be up while the load is queued; the check of waitDepth after the loop
        // shows that it was taken down again.
        EXPECT_TRUE(engine->loads[0].underWaitCursor);
    }
    // The loads so far were asked for with false, which queues them without starting the queue.
    EXPECT_EQ(windows.startLoads, 0);
    EXPECT_EQ(windows.waitDepth, 0);

    // The last case left Alt held, which would choose channel 7 and skip the search.
    windows.alt = false;
    for (int c = 0; c < 16; ++c)
        engine->busy.insert({2, c});
    ComponentLoadRequest request{"/sounds/organ.orb", 2, kChannelHostChoice, kPortCurrent};
    ASSERT_TRUE(services->LoadInstrument(&request, true));
    // Ports 0, 1 and 3 still have free channels, so the search for a load stays on the chosen
    // port. The load is queued with -1, and the queue is started all the same.
    EXPECT_EQ(engine->loads.back().channel, -1);  // no free channel
    EXPECT_EQ(engine->loads.back().instrument, 2);
    EXPECT_EQ(windows.startLoads, 1);
}

TEST_F(HostServices, LoadInstrumentWithoutRequestOrEngine)
{
    EXPECT_FALSE(services->LoadInstrument(nullptr, true));
    ComponentLoadRequest noPath{nullptr, 0, 0, 0};
    EXPECT_FALSE(services->LoadInstrument(&noPath, true));
    DropEngine();
    ComponentLoadRequest request{"/sounds/piano.orb", -1, 0, 0};
    // A valid request without an engine still counts as handled, but the queue is not started.
    EXPECT_TRUE(services->LoadInstrument(&request, true));
    EXPECT_EQ(windows.startLoads, 0);
}

TEST_F(HostServices, AddWaveTakesTheWaveStartPoint)
{
    windows.currentPort = 1;
    windows.waveStart = 72;
    // The slot is an output: -5 is replaced by the wave start point, and that same number goes to
    // the engine.
    ComponentWaveRequest request{"/waves/a.wav", -5};
    ASSERT_TRUE(services->AddWave(&request, true));
    EXPECT_EQ(request.slot, 72);
    ASSERT_EQ(engine->waves.size(), 1u);
    EXPECT_EQ(engine->waves[0], std::make_tuple(std::string("/waves/a.wav"), 72, true));
    ASSERT_EQ(windows.notified.size(), 1u);
    EXPECT_EQ(windows.notified[0], std::make_pair(1, kPanelWavesChanged));

    ASSERT_TRUE(services->AddWave(&request, false));  // not downloaded: the panel is not told
    EXPECT_EQ(windows.notified.size(), 1u);
    // Panels exist for ports 0 to 3. With port 4 current the wave is still accepted, but there is
    // nobody to notify.
    windows.currentPort = 4;
    ASSERT_TRUE(services->AddWave(&request, true));  // no panel for port 4
    EXPECT_EQ(windows.notified.size(), 1u);

    EXPECT_FALSE(services->AddWave(nullptr, true));
    DropEngine();
    // A fresh request, because the first one already holds 72 and could not show that the slot was
    // left alone.
    ComponentWaveRequest untouched{"/waves/b.wav", -5};
    EXPECT_TRUE(services->AddWave(&untouched, true));
    EXPECT_EQ(untouched.slot, -5);
}

TEST_F(HostServices, DropTargetsByControlAndKind)
{
    windows.currentPort = 2;
    struct Case {
        const char* what;
        std::int32_t kind;
        bool found;
        int control;
        bool shift;
        int view;
        bool result;
        // What the query holds after ResolveDropTarget; -7 stands for a field that was not
        // written.
        int port, channel;  // with resolve
    };
    // On the channel list, port 2 comes from the current port and channel 9 from ChannelFromPoint.
    // A performance is taken anywhere except on the database list and gets -1/-1; Shift blocks it,
    // but not on the channel list. A wave needs the keyboard, a wave list or a shown wave editor,
    // and the editor case alone gives channel 0. Refused drops leave both fields as they were.
    const Case cases[] = {
        {"instrument on the channel list", kDropInstrument, true, kIdChannelList, false, 0, true, 2, 9},
        {"articulation on the channel list", kDropArticulation, true, kIdChannelList, false, 0, true, 2, 9},
        {"instrument elsewhere", kDropInstrument, true, kIdPortKeyboard, false, 0, false, -7, -7},
        {"articulation elsewhere", kDropArticulation, true, 1234, false, 0, false, -7, -7},
        {"performance anywhere", kDropPerformance, true, 1234, false, 0, true, -1, -1},
        {"performance with Shift", kDropPerformance, true, 1234, true, 0, false, -7, -7},
        {"performance on the database list", kDropPerformance, true, kIdDatabaseList, false, 0, false, -7, -7},
        {"performance on the channel list", kDropPerformance, true, kIdChannelList, true, 0, true, 2, 9},
        {"wave on the keyboard", kDropWave, true, kIdPortKeyboard, false, 0, true, 0, -1},
        {"wave on a wave list", kDropWave, true, kIdWaveListA, false, 0, true, 0, -1},
        {"wave on the other wave list", kDropWave, true, kIdWaveListB, false, 0, true, 0, -1},
        {"wave with a wave editor shown", kDropWave, true, 1234, false, 0x11000, true, 0, 0},
        {"wave elsewhere", kDropWave, true, kIdChannelList, false, 0x10120, false, -7, -7},
        {"no window under the point", kDropPerformance, false, 0, false, 0x11000, false, -7, -7},
        {"unknown kind", 0x50000, true, kIdChannelList, false, 0x11000, false, -7, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        windows.under = {c.found, c.control};
        windows.shift = c.shift;
        windows.viewId = c.view;
        for (bool resolve : {false, true}) {
            // Made anew for each pass, because the services change the point in place and a second
            // pass would move it to 205.
            ComponentPoint point{5, 6};
            ComponentDropQuery query{nullptr, &point, -7, -7, c.kind};
            // Each case runs through both entry points. They must agree on the result, but the
            // query's port and channel are filled in by ResolveDropTarget alone.
            const bool result =
                resolve ? services->ResolveDropTarget(&query) : services->DropTargetFromPoint(&query, false);
            EXPECT_EQ(result, c.result) << "resolve " << resolve;
            EXPECT_EQ(windows.resolvedTo, resolve);
            EXPECT_EQ(point.x, 105);  // converted in place
            EXPECT_EQ(query.port, resolve ? c.port : -7);
            EXPECT_EQ(query.channel, resolve ? c.channel : -7);
        }
    }
    ComponentDropQuery noPoint{nullptr, nullptr, 0, 0, kDropWave};
    EXPECT_FALSE(services->DropTargetFromPoint(&noPoint, true));
    EXPECT_FALSE(services->DropTargetFromPoint(nullptr, true));
}

// The window fake would answer channel 9, but port 5 has no panel to ask. The drop is still
// accepted, with the port filled in and -1 as the channel.
TEST_F(HostServices, ChannelListDropOnAPortWithoutPanel)
{
    windows.currentPort = 5;
    windows.under = {true, kIdChannelList};
    ComponentPoint point{5, 6};
    ComponentDropQuery query{nullptr, &point, 0, 0, kDropInstrument};
    ASSERT_TRUE(services->ResolveDropTarget(&query));
    EXPECT_EQ(query.port, 5);
    EXPECT_EQ(query.channel, -1);
}

// Logs each file operation and answers all of them with the same status, so a test can also give
// an operation the answer that belongs to another one.
class FakeDatabase final : public CServicesDatabase {
public:
    std::string scope = "/sounds/";
    int status = 0;
    std::vector<std::string> calls;
    std::string recordPath = "/sounds/x.orb";
    // A search from the end limited to position 0 matches only at the start of the path, which
    // makes this a prefix test.
    bool IsPathInScope(const std::string& path) override { return path.rfind(scope, 0) == 0; }
    int AddFile(const std::string& path) override { return Call("add " + path); }
    int UpdateFile(const std::string& path) override { return Call("update " + path); }
    int RemoveFile(const std::string& path) override { return Call("remove " + path); }
    std::string GetRecordPath(void*) override { return recordPath; }

private:
    int Call(const std::string& what)
    {
        calls.push_back(what);
        return status;
    }
};

TEST_F(HostServices, DatabaseServices)
{
    EXPECT_FALSE(services->DatabaseAddFile("/sounds/a.orb"));  // no database
    EXPECT_EQ(services->DatabaseGetPath(nullptr), nullptr);

    FakeDatabase database;
    services->SetDatabase(&database);
    database.status = kDatabaseAdded;
    EXPECT_TRUE(services->DatabaseAddFile("/sounds/a.orb"));
    EXPECT_FALSE(services->DatabaseAddFile("/elsewhere/a.orb"));  // out of scope: not asked
    // An operation succeeds only with its own status. The database was asked here, which is why
    // the update appears twice in the expected calls.
    EXPECT_FALSE(services->DatabaseUpdateFile("/sounds/a.orb"));  // answered "added"
    database.status = kDatabaseUpdated;
    EXPECT_TRUE(services->DatabaseUpdateFile("/sounds/a.orb"));
    database.status = kDatabaseRemoved;
    // The path lies outside the scope and is passed on all the same, unlike the one for adding
    // above.
    EXPECT_TRUE(services->DatabaseRemoveFile("/elsewhere/a.orb"));  // removal needs no scope
    EXPECT_FALSE(services->DatabaseAddFile(nullptr));
    const std::vector<std::string> calls = {"add /sounds/a.orb", "update /sounds/a.orb", "update /sounds/a.orb",
                                            "remove /elsewhere/a.orb"};
    EXPECT_EQ(database.calls, calls);

    char* path = services->DatabaseGetPath(nullptr);
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, "/sounds/x.orb");
    // The caller owns the returned text, which is an array and needs delete[].
    delete[] path;
    // This path has 301 characters. The answer for a path that is too long is null, so a caller
    // must check for it before use.
    database.recordPath = "/" + std::string(300, 'x');
    EXPECT_EQ(services->DatabaseGetPath(nullptr), nullptr);  // never a cut path
}

TEST_F(HostServices, MessagesAndTheEffectWindow)
{
    const char* text = "Disc not found";
    // The text is passed as the address of a pointer to it, not as the pointer itself.
    EXPECT_TRUE(services->ShowMessage(&text));
    EXPECT_TRUE(services->ShowMessage2(&text));
    EXPECT_FALSE(services->ShowMessage(nullptr));
    // Two entries for three calls: the null message was refused without reaching the windows.
    EXPECT_EQ(windows.messages, (std::vector<std::string>{"Disc not found", "Disc not found"}));
    EXPECT_TRUE(services->HideEffectWindow());
    EXPECT_EQ(windows.effectHides, 1);
    EXPECT_TRUE(services->Reserved0(nullptr));
}

}  // namespace
