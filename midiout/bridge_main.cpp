// orbimidi-seq: the sequencer bridge as a program, started beside the message server. It
// plays what Linux MIDI programs send to "Corvane MidiOut" through the MIDI output driver
// orbimidi.so of its own folder. SIGTERM and SIGINT end it. Exit codes: 0 after a stop, 0
// with a message when the machine has no sequencer (nothing to bridge), 1 when the
// sequencer refuses the client.
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>

#include "midiout/bridge.h"

int main()
{
    using namespace orbi;
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::vector<std::string> names;
    for (unsigned p = 0; p < midiout::kBridgePorts; ++p)
        names.push_back(midiout::BridgePortName(p));
    std::string error;
    std::unique_ptr<midi::SequencerPorts> ports;
    const MMRESULT rc = midi::OpenSequencerPorts(midiout::kBridgeClient, names, ports, error);
    if (rc != MMSYSERR_NOERROR) {
        const bool noDevice = rc == MIDIERR_NODEVICE;
        std::fprintf(stderr, "orbimidi-seq: %s: Linux MIDI programs cannot play the sampler's MIDI ports%s\n",
                     error.c_str(), noDevice ? " (load the kernel module snd-seq where the machine has sound)" : "");
        return noDevice ? 0 : 1;
    }
    midiout::MidiOutBridge bridge(std::move(ports));
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        bridge.Stop();
    });
    std::printf("orbimidi-seq: \"%s\" with ports %s to %s plays the sampler\n", midiout::kBridgeClient,
                names.front().c_str(), names.back().c_str());
    if (!midiout::RaiseReaderPriority())
        std::printf("orbimidi-seq: no real-time priority for the MIDI reader here (events may wait longer)\n");
    std::fflush(stdout);
    bridge.Run();
    stopper.join();
    return 0;
}
