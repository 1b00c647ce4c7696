// Standard MIDI files (an "MThd" header chunk, "MTrk" track chunks): an event-level reader
// that returns a track's events as 8-byte records, and a small writer. Plain functions over
// an opaque handle; a handle is used by one thread at a time.
#pragma once

#include <cstddef>

#include "platform/base/base.h"

// One event as returned to callers.
#pragma pack(push, 1)
struct MidiFileEvent {
    DWORD delta;  // ticks since the previous event returned for this track (deltas of skipped meta events included)
    BYTE status;  // MIDI status byte; 0xF0 for every system-exclusive piece; 0 for a tempo event
    BYTE data1;   // first data byte; tempo: first tempo byte; system exclusive: the byte, or 0xF0 / 0xF7 at start and end
    BYTE data2;   // second data byte; tempo: second tempo byte; else 0
    BYTE data3;   // third tempo byte, else 0
};
#pragma pack(pop)
static_assert(sizeof(MidiFileEvent) == 8);
static_assert(offsetof(MidiFileEvent, delta) == 0 && offsetof(MidiFileEvent, status) == 4 &&
              offsetof(MidiFileEvent, data1) == 5 && offsetof(MidiFileEvent, data2) == 6 &&
              offsetof(MidiFileEvent, data3) == 7);

struct MidiFile;
using HMIDIFILE = MidiFile*;

inline constexpr std::size_t kMidiFileWindowBytes = 8192;  // read window of a track, bytes
inline constexpr WORD kMidiFileWriteDivision = 480;        // ticks per quarter note of written files
inline constexpr DWORD kMidiFileMaxQuantity = 0x0FFFFFFF;  // largest variable-length quantity (4 bytes)

// Opens a file. Mode 'r': `format` and `trackCount` (either may be null) receive the file's
// format (2 reported as 1) and its number of tracks; every declared track must be present.
// Mode 'w': the format is taken from *format (must not be null); the file is written beside
// its final name and takes that name only when MidiFileClose completes it, so an existing
// file stays whole until then (and the new one keeps its mode and group); *trackCount
// (when given) is set to 0.
// Null for any other mode, a file that cannot be opened or is not a MIDI file, or no memory.
HMIDIFILE MidiFileOpen(const char* path, char mode, WORD* format, WORD* trackCount);

// Makes `track` current and reads its events, continuing where the last read of that track
// stopped, until `maxCount` are stored or the track ends. Returns the number stored (0 in
// write mode or for a track that does not exist).
int MidiFileReadEvents(HMIDIFILE file, int track, MidiFileEvent* events, int maxCount);

// Reads the next event of the current track: 0 when one was stored, 1 at the end of the
// track. A track ends at its end-of-track event, at the end of its chunk or of the file,
// and at data that cannot be an event (a quantity longer than 4 bytes, a data byte with no
// status before it); it then stays ended.
int MidiFileReadEvent(HMIDIFILE file, MidiFileEvent* event);

// Writes a meta event of `type` into `track` (a track other than the current one finishes
// the current track and begins a new chunk). Data lengths by type: 0x00 and 0x59: 2;
// 0x01-0x07 and 0x7F: the length of the zero-terminated text; 0x51: 3; 0x54: 5; 0x58: 4;
// any other type: 0. Returns 0, or -1 when the event could not be written completely.
int MidiFileWriteMeta(HMIDIFILE file, int track, BYTE type, const void* data, DWORD delta);

// Writes one event record into `track`, as MidiFileWriteMeta changes tracks: a channel
// message (status 0x80-0xEF, data bytes below 0x80; the status is left out while it
// equals the last status written in the track) or a tempo event (status 0: a 0x51 meta
// event with the three tempo bytes). Returns 0, or -1 for any other record or when the
// event could not be written completely.
int MidiFileWriteEvent(HMIDIFILE file, int track, const MidiFileEvent* event);

// Closes the file and frees the handle. In write mode the last track is finished, the
// header gets the final track count and the file takes its name. Returns 0, or -1 when a
// written file could not be completed (any write failed): it is then discarded and a file
// that had the name before is left as it was.
int MidiFileClose(HMIDIFILE file);
