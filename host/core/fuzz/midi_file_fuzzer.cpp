// Fuzzes the Standard MIDI file reader: every input is opened and every track read to its
// end, in pieces and out of order. A track can never give more events than the file has
// bytes, and a track that ended stays ended.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/core/midi_file.h"
#include "instfile/fuzz/fuzz_input.h"

namespace {

std::string g_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_path = MakeFuzzScratch("midi-fuzz", IDYES) + "/in.mid";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (!WriteFuzzInput(g_path, data, size))
        return 0;
    WORD format = 0, tracks = 0;
    HMIDIFILE f = MidiFileOpen(g_path.c_str(), 'r', &format, &tracks);
    if (!f)
        return 0;
    if (format == 2)
        std::abort();
    std::vector<MidiFileEvent> events(64);
    // Odd tracks first, in pieces of varying size, then the even ones.
    for (int pass = 0; pass < 2; ++pass) {
        for (int t = 1 - pass; t < tracks; t += 2) {
            std::size_t total = 0;
            for (int piece = 1;; piece = piece % 64 + 1) {
                const int n = MidiFileReadEvents(f, t, events.data(), piece);
                total += static_cast<std::size_t>(n);
                if (total > size)
                    std::abort();
                if (n < piece)
                    break;
            }
            MidiFileEvent e{};
            if (MidiFileReadEvent(f, &e) != 1 || MidiFileReadEvents(f, t, events.data(), 64) != 0)
                std::abort();
        }
    }
    if (MidiFileReadEvents(f, tracks, events.data(), 64) != 0)
        std::abort();
    MidiFileClose(f);
    return 0;
}
