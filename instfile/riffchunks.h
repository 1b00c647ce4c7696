// Pieces every reader and writer of the instrument file library shares: CRC-32
// fingerprints, the RIFF chunk helpers with their messages, fixed-length string chunks,
// and the string and message helpers.
//
// Failure convention: a helper that fails to create, write or close a chunk shows its
// message, closes the stream itself and returns 0; the caller treats the stream as gone
// and stops at once. Results are ints, 0 false and 1 true.
#pragma once

#include <cstddef>
#include <string>

#include "platform/base/base.h"
#include "platform/riff/riff.h"

// --- CRC-32 (reflected, polynomial 0xEDB88320) -----------------------------------------

inline constexpr DWORD kCrc32Polynomial = 0xEDB88320;

// Entry i: i shifted right eight times, XORed with the polynomial after each shift
// that pushed out a 1.
void BuildCrc32Table(DWORD table[256]);
// Runs the register over `count` bytes (no initial value or final complement applied).
// The table is the one BuildCrc32Table fills; the bytes are run through zlib's CRC-32,
// which gives the same register many bytes at a time.
DWORD Crc32Update(const DWORD table[256], DWORD value, const void* data, std::size_t count);
// The fingerprint of the next `count` bytes of the stream, read from its current
// position in blocks of at most 64 KiB; a read that gives nothing ends early and the
// bytes read so far count. A result of 0 is returned as 1, so a stored fingerprint is
// never 0.
DWORD Crc32OfStream(const DWORD table[256], HMMIO h, DWORD count);

// --- Chunk writers ------------------------------------------------------------------------

// Creates a chunk (size 0). Failure: "Error creating chunk", stream closed, 0.
int RiffCreateChunk(HMMIO h, MMCKINFO* ck, FOURCC id);
// Creates a LIST of the given type (size 0). Failure: "Error creating list chunk", stream closed, 0.
int RiffCreateListChunk(HMMIO h, MMCKINFO* ck, FOURCC listType);
// Closes a created chunk, fixing its size and pad byte. Failure (also any write into it
// that failed): "Error closing chunk", stream closed, 0.
int RiffCloseChunk(HMMIO h, MMCKINFO* ck);
// Creates the chunk, writes `count` bytes, closes it.
int RiffWriteDataChunk(HMMIO h, FOURCC id, const void* bytes, DWORD count);
// A fixed-length text chunk: exactly `length` bytes, the text cut to the length and
// followed by zeros. A negative length means the text's own length, at most 1,024
// bytes, with no terminator. A text as long as the length has no terminator either.
int RiffWriteInfoString(HMMIO h, FOURCC id, const std::string& text, int length);
// The same for a character string; null writes zeros only.
int RiffWriteStringChunk(HMMIO h, FOURCC id, const char* text, int length);
// LIST "INFO" holding "INAM" (RiffWriteStringChunk with `length`) and, when asked,
// "ISFT" holding "Kestrel" (its own length, no terminator). Stops at the first failure.
int WriteInfoName(HMMIO h, const char* name, int length, int withSoftware);

// --- Chunk readers ------------------------------------------------------------------------

// Reads min(bufferSize, chunkSize) bytes at the current position and zero-fills the rest
// of the buffer (also when the read gives fewer bytes). Returns the bytes read.
DWORD RiffReadChunkData(HMMIO h, void* buffer, DWORD bufferSize, DWORD chunkSize);
// Reads min(count, 1,024, chunkSize) bytes at the current position and copies the text
// up to the first zero into `buffer`, which has room for count + 1 bytes. Never reads
// past the chunk. Returns 1 when anything was read.
int RiffReadTextChunk(HMMIO h, char* buffer, int count, DWORD chunkSize);
// The same into a string.
int RiffReadStringChunk(HMMIO h, std::string& text, int count, DWORD chunkSize);
// Walks the sub-chunks of the given LIST "INFO" for "INAM", reads at most 64 bytes of it
// and copies at most capacity - 1 characters, terminated; the buffer is empty when there
// is no "INAM". Capacity 0 does nothing. Returns 1 when "INAM" was found.
int RiffReadInfoName(HMMIO h, char* buffer, int capacity, const MMCKINFO* list);

// --- Strings and messages ----------------------------------------------------------------

// Lower-cases an ASCII string in place.
void LowerCaseString(char* text);
// A modal message box without owner window (through orbi::UserPrompt). A null caption
// gives the default caption "Error". Returns the button pressed.
int MessageBoxNoOwner(const char* text, const char* caption = nullptr, UINT type = MB_OK);
int MessageBoxNoOwnerString(const std::string& text, const char* caption = nullptr, UINT type = MB_OK);
// A failed write of `path`: `what` ("File write error"), the file and the reason the
// failing write met (orbi::riff::LastWriteError), as a message box without owner. A chunk
// helper above fails silently after a failed write: its caller reports it here, once.
int ShowWriteFailure(const char* what, const std::string& path);
// Compares byte by byte as signed 8-bit values; the difference at the first unequal
// byte, else the difference of the lengths (the shorter sorts first).
int CompareNameStrings(const char* a, const char* b);
