// The engine host without an engine (its error table, record accessors, no-engine answers)
// and the two lists it owns.
#include "host/core/engine_host.h"

#include <gtest/gtest.h>

#include <cstring>

#include "host/core/strings/host_strings.h"
#include "host/core/tests/host_fakes.h"
#include "platform/ipc/ipc.h"

namespace {

using namespace orbi;
using namespace orbi::host;
using namespace orbi::host::testing;

// ---------------------------------------------------------------------------------------------
// Errors

TEST(EngineHostErrors, EveryCodeMapsToItsText)
{
    // One error code and the id of the string that ErrorStringId has to choose for it.
    struct Case {
        DWORD code;
        UINT id;
    };
    // The top bit is looked at first, then the high word, then the low word. 0x31002 gives 19 for
    // the 3 in its high word, although 0x1002 alone gives 14. A high word without a text of its
    // own lets the low word decide: 0x20000 | 272 gives 30, and 0x70000 falls through to low word
    // 0 and gives 17. With the top bit set even 272 gives 32.
    const Case cases[] = {
        // The engine's code (low 16 bits).
        {10, 29}, {272, 30}, {0x1001, 13}, {0x1002, 14}, {0x1003, 15}, {0x1004, 16}, {0x1005, 62155},
        {0, 17}, {0x15, 17}, {0x1006, 17}, {0xFFFF, 17},
        // The hardware layer's (high 16 bits) replaces it.
        {0x30000, 19}, {0x40000, 20}, {0x50000, 21}, {0x60000, 27}, {0x1010000, 24}, {0x1020000, 25},
        {0x31002, 19}, {0x20000 | 272, 30}, {0x70000, 17},
        // The host's own code.
        {0x80000005u, 32}, {0x80000000u | 272, 32},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorStringId(c.code), c.id) << std::hex << c.code;
}

TEST(EngineHostErrors, TheTextTableHoldsTheSystemsTexts)
{
    // The texts are compared to the last character, including the double spaces, the blank at the
    // end of 29 and the line break at the end of 62136. A change to the string table has to be
    // repeated here.
    const std::pair<UINT, const char*> texts[] = {
        {13, "The OrbiStudio does not recognize this as a valid file format.  Please verify that the file has not "
             "been corrupted."},
        {14, "This OrbiStudio file has been built with an older version of the OrbiStudio Instrument Editor.  Please "
             "rebuild this instrument with the latest version."},
        {15, "OrbiStudio is unable to find this OrbiStudio file on your hard drive(s)."},
        {16, "There is not enough memory available in your system to load this OrbiStudio instrument. You may be "
             "able to free up the necessary memory by unloading unwanted instruments."},
        {17, "There was a problem with the OrbiStudio file."},
        {19, "The audio hardware is not responding. Please verify that audio in your system is working. If the audio "
             "is working properly, please refer to user manual to verify that your audio hardware is "
             "Orbi-compatible."},
        {20, "Your system has not been properly enabled. Please try reinstalling the OrbiStudio application."},
        {21, "A file is missing or corrupted. Please try reinstalling the OrbiStudio application."},
        {24, "The configuration you have chosen requires that the audio hardware to be reset. However, another "
             "application is currently using the hardware. Please close all external applications if you wish to "
             "set output configuration."},
        {25, "Your system has been corrupted please re-install OrbiStudio."},
        {27, "Your system does not have a Orbi-compatible audio card. Please check our web page for the latest list "
             "of compatible hardware, or contact VELMOR's technical support."},
        {29, "The low-level synthesizer did not properly load. Please try reinstalling the OrbiStudio software. "},
        {30, "The Kestrel drivers have not successfully initialized. Please try reinstalling the OrbiStudio "
             "software."},
        {32, "Unknown error"},
        {62155, "This orb file has been built with a newer version of the OrbiStudio Instrument Editor.  Your "
                "version of OrbiStudio/OrbiSampler does not support this newer file version. Please check with "
                "VELMOR for the latest information on compatible software."},
        {33, "Your system has an older version of Riverlink that must be disabled for OrbiStudio to work properly. "
             "We will now disable your older version of Riverlink and reboot your system now."},
        {62062, "The system has not been properly initialized.  Unable to start capture feature.  Please make sure "
                "the system is properly configured."},
        {62136, "The sampler is in use by another application. Please close all audio applications before "
                "reconfiguring your OrbiStudio.\r\n"},
        {62135, "The instrument failed verification."},
        {62154, "Unable to allocate the memory required to download the instrument."},
    };
    for (const auto& [id, text] : texts)
        EXPECT_EQ(HostString(id), text) << id;
}

TEST(EngineHostErrors, TheHardwareErrorWinsThenTheConnectionsThenTheHosts)
{
    EXPECT_EQ(CombineHostErrors(0, 0, 0), 0u);
    // The hardware error 3 moves into the high word and the connection's code is dropped, not
    // merged: the result is 0x30000 and not 0x31002.
    EXPECT_EQ(CombineHostErrors(3, 0x1002, 0), 0x30000u) << "the hardware error alone";
    EXPECT_EQ(CombineHostErrors(0, 0x1002, 5), 0x1002u);
    // A host code counts only when the other two are 0. It is marked with the top bit, so 5
    // becomes 0x80000005.
    EXPECT_EQ(CombineHostErrors(0, 0, 5), 0x80000005u);

    UINT help = 0;
    // The code is printed in hexadecimal without a prefix, and the help id that comes back is the
    // id of the chosen string.
    EXPECT_EQ(ErrorText(0x30000, &help), "Error Code 30000: " + HostString(19));
    EXPECT_EQ(help, 19u);
    EXPECT_EQ(ErrorText(0x1005, &help), "Error Code 1005: " + HostString(62155));
    EXPECT_EQ(help, 62155u);
}

TEST(EngineHostErrors, AHostErrorIsAWarningAndIsClearedByItsText)
{
    // Never started, so the code set by hand below is the only error there can be.
    CEngineHost host;
    EXPECT_EQ(host.GetLastError(), 0u) << "no error anywhere";
    host.SetHostError(5);
    // Reading the code leaves it in place; the text below is still made from it.
    EXPECT_EQ(host.GetLastError(), 0x80000005u);
    UINT help = 0;
    // The top bit turns "Error" into "Warning". Fetching the text also clears the host's error, so
    // a caller that needs the code has to read it first.
    EXPECT_EQ(host.GetErrorText(&help), "Warning Code 80000005: Unknown error");
    EXPECT_EQ(help, 32u);
    EXPECT_EQ(host.GetLastError(), 0u);
}

// Without an engine the start fails and says why: with the message server's mutex held (as
// by a server whose engine finds no card) the hardware layer's error, without any server that
// the server is not running and how to start it.
TEST(EngineHostErrors, WithoutTheEngineStartFailsAndShowsWhy)
{
    for (const bool serverRuns : {true, false}) {
        // TRUE makes this thread the owner at once. The name is how the start tells a running
        // server from none, so holding the mutex is enough to play one.
        HANDLE server = serverRuns ? CreateMutex(nullptr, TRUE, "KXMsgpump32") : nullptr;
        ASSERT_EQ(server != nullptr, serverRuns);
        RecordingWindows windows;
        // A new host for each pass, because a failed start is remembered and would carry over into
        // the second one.
        CEngineHost host(windows.Seams(nullptr));
        EXPECT_FALSE(host.Start());
        EXPECT_FALSE(host.IsRunning());
        // The second call fails without asking again, which is why exactly one prompt is expected
        // below.
        EXPECT_FALSE(host.Start()) << "a failed start stays failed";
        ASSERT_EQ(windows.prompts.size(), 1u);
        const HostPrompt& p = windows.prompts[0];
        // Read after the prompt was shown, and the code is still there: a hardware error is not
        // cleared by being displayed.
        const DWORD code = host.GetLastError();
        // Without the DSP station the hardware layer finds no card (its error 6), which wins.
        EXPECT_EQ(code, 0x60000u) << std::hex << code;
        if (serverRuns) {
            // The high word 6 selects string 27, so prompt text and string id both follow from the
            // code.
            EXPECT_EQ(p.text, ErrorText(code, nullptr));
            EXPECT_EQ(p.stringId, 27u);
        } else {
            // The error code is the same as with a server, but the prompt names the missing server
            // instead of the card. Code and prompt may therefore differ, and callers cannot derive
            // one from the other.
            EXPECT_EQ(p.text, HostString(IDS_ENGINE_SERVER_NOT_RUNNING));
            EXPECT_EQ(p.stringId, IDS_ENGINE_SERVER_NOT_RUNNING);
        }
        EXPECT_EQ(p.helpId, p.stringId);
        EXPECT_EQ(p.caption, "OrbiStudio");
        // The style also carries the modality bits, so the icon is masked out before it is
        // compared.
        EXPECT_EQ(p.style & MB_ICONMASK, MB_ICONWARNING);
        EXPECT_TRUE(p.style & MB_SYSTEMMODAL);
        // After a failed start an apply is refused and there is no load queue, so users of the
        // queue have to expect null.
        EXPECT_FALSE(host.ApplyConfig(false));
        EXPECT_EQ(host.GetLoadQueue(), nullptr);
        if (server)
            CloseHandle(server);
    }
}

// ---------------------------------------------------------------------------------------------
// Records and the no-engine answers

TEST(EngineHostRecords, PolyphonyAndTransitionVoicesAreClamped)
{
    CEngineHost host;
    // With no engine to ask, the limit is 16, and the numbers below follow from it.
    EXPECT_EQ(host.GetMaxPolyphony(), 16) << "without a connection";
    host.SetPolyphony(64);
    EXPECT_EQ(host.SynthSettings().polyphony, 16);
    EXPECT_EQ(host.GetPolyphony(), 16);
    // Written straight into the record, past the setter, as a loaded configuration could do. The
    // getter therefore has to clamp too.
    host.SynthSettings().polyphony = 100;
    EXPECT_EQ(host.GetPolyphony(), 16) << "the stored value is answered clamped too";

    // Half of the effective polyphony of 16 is 8, the largest value accepted.
    host.SetTransitionVoices(8);
    EXPECT_EQ(host.GetTransitionVoices(), 8) << "at most polyphony / 2";
    // The record still holds 100, whose half would admit 9. The refusal shows that the clamped 16
    // is what counts, and the result is the default 6 and not the nearest allowed 8.
    host.SetTransitionVoices(9);
    EXPECT_EQ(host.GetTransitionVoices(), 6) << "above half the polyphony: the default";

    // 40 through the setter and 31 written into the record both read back as 16, so setter and
    // getter keep the same upper limit.
    host.SetSequencerPriority(40);
    EXPECT_EQ(host.GetSequencerPriority(), 16);
    host.SynthSettings().sequencerPriority = 31;
    EXPECT_EQ(host.GetSequencerPriority(), 16);
    host.SetMasterAttenuation(12);
    host.SetDitherType(1);
    host.SetDitherEnable(true);
    EXPECT_EQ(host.GetMasterAttenuation(), 12);
    EXPECT_EQ(host.GetDitherType(), 1);
    EXPECT_TRUE(host.GetDitherEnable());
    EXPECT_EQ(host.GetMidiInDriverName(), "") << "not running";
}

TEST(EngineHostRecords, WithoutAnEngineEveryOperationAnswersItsFixedValue)
{
    // Never started, so there is neither a connection nor a mixer nor a load queue behind the
    // calls below.
    CEngineHost host;
    EXPECT_FALSE(host.IsRunning());
    EXPECT_FALSE(host.LoadConfig());
    EXPECT_FALSE(host.ApplyConfig(true));
    // Both loop calls answer true although no loop runs. Their result does not prove a running
    // loop; IsMidiLoopRunning does.
    EXPECT_TRUE(host.SetMidiLoop(true));
    EXPECT_TRUE(host.StartMidiLoop());
    EXPECT_FALSE(host.IsMidiLoopRunning());
    // Unlike SetMidiLoop, this one reports failure without an engine.
    EXPECT_FALSE(host.SetMidiInLoop(true));
    EXPECT_FALSE(host.Reset(7));
    EXPECT_FALSE(host.RegisterNotification(5, nullptr));
    // Port 0 would be valid with an engine and port 4 never is. Both give null here, so null alone
    // does not tell a bad port from a missing engine.
    EXPECT_EQ(host.GetNoteOnBuffer(0), nullptr);
    EXPECT_EQ(host.GetNoteOnBuffer(4), nullptr);
    EXPECT_EQ(host.GetNoteOnMonitorBuffer(), nullptr);
    EXPECT_FALSE(host.ProgramChange(0, 0, 1));
    EXPECT_FALSE(host.SetChannelBank(0, 0, 1));
    EXPECT_EQ(host.GetChannelControl(0, 0), 0u);
    EXPECT_FALSE(host.IsPortOpen(0));
    EXPECT_EQ(host.GetControllerTable(0), nullptr);
    EXPECT_EQ(host.CreateWaveInstrument(), nullptr);
    EXPECT_FALSE(host.AddWave("/x.wav", 3, true));
    EXPECT_EQ(host.GetWaveInstrument(), nullptr);
    EXPECT_EQ(host.GetNumMixerInputs(), 0);
    EXPECT_EQ(host.GetMixer(), nullptr);
    EXPECT_EQ(host.GetPercentageAvail(), 0);
    EXPECT_TRUE(host.LoadedInstruments().empty());
    GUID g{};
    EXPECT_FALSE(host.GetInstrumentGuid(0, 0, &g));
    host.QueueInstrumentLoad("/x.orb", 0, 0, 0, 0, -1);  // no queue: nothing happens
    EXPECT_EQ(host.GetLoadQueue(), nullptr);

    // Null arguments and missing lists throw before the engine is touched.
    EXPECT_THROW(host.GetInstrumentName(0, static_cast<std::string*>(nullptr), 0), bad_ptr);
    // nullptr fits either pointer type, so the cast names the overload that is meant.
    EXPECT_THROW(host.GetInstrumentName(0, static_cast<char*>(nullptr), 8, 0), bad_ptr);
    // These three throw where most calls above return a fixed value, so code that may run without
    // an engine has to check IsRunning first or catch bad_ptr.
    EXPECT_THROW(host.GetLoadedInstruments(), bad_ptr);
    EXPECT_THROW(host.GetLoadedInstrument(0, 0), bad_ptr);
    EXPECT_THROW(host.DeleteInstrument(0), bad_ptr);
    // Four characters without a terminator, so the check has to compare bytes. A failed call must
    // not even write an empty string.
    char buffer[4] = {'k', 'e', 'e', 'p'};
    EXPECT_FALSE(host.GetInstrumentName(0, buffer, sizeof buffer, 0));
    EXPECT_EQ(std::memcmp(buffer, "keep", 4), 0) << "left unchanged";
}

// ---------------------------------------------------------------------------------------------
// Loaded wave list

TEST(LoadedWaveList, KeysOutOfRangeAndTakenKeysGoToTheNextFreeKey)
{
    // Declared first because the list works on this object and has to be destroyed before it.
    FakeWaveEngine engine;
    CLoadedWaveList list(engine);
    // The first wave makes the list create its wave instrument; the four after it share that one.
    EXPECT_TRUE(list.AddWave("/a.wav", 0, true));
    EXPECT_EQ(engine.created, 1);
    EXPECT_TRUE(list.AddWave("/b.wav", 200, true));  // as any key: the lowest free
    EXPECT_TRUE(list.AddWave("/c.wav", 10, true));
    EXPECT_TRUE(list.AddWave("/d.wav", 10, true));   // taken: the next free above it
    EXPECT_TRUE(list.AddWave("/e.wav", -7, true));
    EXPECT_EQ(engine.created, 1) << "one wave instrument";
    // In the order of the calls: 200 is out of range and takes 1, since 0 is used; the second 10
    // moves up to 11; -7 finds 0 and 1 used and takes 2.
    const std::vector<std::pair<std::string, int>> expected = {
        {"/a.wav", 0}, {"/b.wav", 1}, {"/c.wav", 10}, {"/d.wav", 11}, {"/e.wav", 2}};
    EXPECT_EQ(engine.downloads, expected);
    ASSERT_EQ(list.GetCount(), 5);
    // The list keeps the key that was assigned, not the 10 that was asked for.
    EXPECT_EQ(list.Waves()[3].key, 11);
    EXPECT_TRUE(list.Waves()[3].downloaded);
}

TEST(LoadedWaveList, FreeSlotsAndRefusedWaves)
{
    FakeWaveEngine engine;
    CLoadedWaveList list(engine);
    // Keys 0 to 127 are valid, but the search gives out nothing above 119. A key can thus be free
    // and still never be assigned.
    EXPECT_TRUE(list.IsSlotFree(127)) << "a free key FindFreeSlot never hands out";
    EXPECT_FALSE(list.IsSlotFree(-1));
    EXPECT_FALSE(list.IsSlotFree(128));
    // A start above 119 is treated like no wish at all and begins at 0.
    EXPECT_EQ(list.FindFreeSlot(120), 0);
    EXPECT_EQ(list.FindFreeSlot(119), 119) << "the search starts there and runs to 118";
    EXPECT_EQ(list.FindFreeSlot(118), 118);

    // Queued without download, then all at once.
    for (int k = 0; k < 119; ++k)
        list.AddWave("/w" + std::to_string(k) + ".wav", k, false);
    // A wave holds its key only once it is downloaded, so 119 queued waves still leave key 5 free.
    EXPECT_EQ(list.FindFreeSlot(5), 5) << "nothing downloaded yet";
    // Sends the waves queued for keys 0 to 118 to the engine, and from here on those keys are
    // taken.
    list.DownloadPending();
    EXPECT_EQ(list.FindFreeSlot(0), 119) << "none free below 119";
    EXPECT_FALSE(list.IsSlotFree(118));

    // A wave that finds key 119 free goes there; the next finds nothing and is dropped, and
    // so is one the engine refuses.
    list.AddWave("/x.wav", kWaveAnyKey, true);
    EXPECT_EQ(list.Waves().back().key, 119);
    // Key 50 is taken, and so is every other key up to 119. The wave is dropped and the count
    // stays at 119 + 1 = 120.
    list.AddWave("/y.wav", 50, true);
    EXPECT_EQ(list.GetCount(), 120);
    engine.refusedKeys = {30};
    // Clearing also gives the wave instrument back to the engine, so the next wave has to create a
    // second one.
    list.Clear();
    EXPECT_EQ(engine.freed, 1);
    EXPECT_EQ(list.GetWaveInstrument(), nullptr);
    list.AddWave("/z.wav", 30, true);
    // The instrument was created for this wave before the engine refused it. The list remains
    // empty all the same, as it keeps no wave whose download failed.
    EXPECT_EQ(list.GetCount(), 0) << "refused by the engine";
    EXPECT_EQ(engine.created, 2);
}

// ---------------------------------------------------------------------------------------------
// Fader labels

TEST(FaderLabelList, RemovingTheMiddleRecordKeepsTheOthers)
{
    CFaderLabelList list;
    for (std::uint8_t n = 1; n <= 3; ++n) {
        auto r = std::make_unique<FaderLabelRecord>();
        r->instrument = TestGuid(n);
        SetFaderLabel(*r, 0, "Fader " + std::to_string(n));
        // False does not mean that the record was refused: the list takes ownership and holds all
        // three afterwards. Null gives false too but is not counted.
        EXPECT_FALSE(list.Add(std::move(r)));
    }
    EXPECT_FALSE(list.Add(nullptr));
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_TRUE(list.Remove(TestGuid(2)));
    // A second removal finds nothing and says so, without disturbing the other records.
    EXPECT_FALSE(list.Remove(TestGuid(2)));
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_TRUE(list.Contains(TestGuid(1)));
    EXPECT_FALSE(list.Contains(TestGuid(2)));
    // An assertion, because the next line dereferences the result. Find gives a pointer into the
    // list, to be used only while the record is in it.
    ASSERT_NE(list.Find(TestGuid(3)), nullptr);
    EXPECT_STREQ(list.Find(TestGuid(3))->labels[0], "Fader 3");
    EXPECT_STREQ(list.GetAt(0)->labels[0], "Fader 1");
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
}

TEST(FaderLabelRecord, StoredBytesAreTheGuidThenSixteenLabels)
{
    FaderLabelRecord r{};
    // Chosen so that the stored bytes count from 1 to 16: the three integers are stored low byte
    // first, so 0x04030201 becomes 1, 2, 3, 4 and 0x0605 becomes 5, 6.
    r.instrument = GUID{0x04030201, 0x0605, 0x0807, {9, 10, 11, 12, 13, 14, 15, 16}};
    SetFaderLabel(r, 0, "Cutoff");
    SetFaderLabel(r, 15, std::string(40, 'Q'));  // kept to 31 bytes and a terminator
    // 16 bytes of GUID and 16 labels of 32 bytes: 16 + 512 = 528.
    std::uint8_t bytes[528];
    // A filler other than zero shows up every byte that the writer leaves out, the unused ends of
    // the labels included.
    std::memset(bytes, 0xEE, sizeof bytes);
    WriteFaderLabelRecord(r, bytes);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(bytes[i], i + 1) << i;
    EXPECT_EQ(std::memcmp(bytes + 16, "Cutoff\0\0", 8), 0);
    EXPECT_EQ(bytes[16 + 32 - 1], 0);
    // Label 15 starts at 16 + 15 * 32 = 496. Its 31 kept characters end at 526 and the terminator
    // is byte 527, the last of the record.
    EXPECT_EQ(bytes[16 + 15 * 32], 'Q');
    EXPECT_EQ(bytes[16 + 15 * 32 + 30], 'Q');
    EXPECT_EQ(bytes[527], 0);

    FaderLabelRecord back{};
    ASSERT_TRUE(ReadFaderLabelRecord(bytes, sizeof bytes, back));
    // The whole struct can be compared because r began zeroed, so the bytes behind each short
    // label are zero on both sides.
    EXPECT_EQ(std::memcmp(&back, &r, sizeof r), 0);
    // One byte short of 528 is refused; the reader does not accept a partial record.
    EXPECT_FALSE(ReadFaderLabelRecord(bytes, 527, back));

    // A stored label without terminator is cut inside its field.
    std::memset(bytes + 16 + 32, 'Z', 32);
    ASSERT_TRUE(ReadFaderLabelRecord(bytes, sizeof bytes, back));
    // Label 1 now has 'Z' in all its 32 bytes, 48 to 79. The reader gives up the last one for a
    // terminator, so 31 characters remain and the text cannot run on into label 2.
    EXPECT_EQ(std::strlen(back.labels[1]), 31u);
}

}  // namespace
