// The chunk, list and form ids of the Orb, DLS and WAVE files the library reads and
// writes; also for the engine link library's loader, which reads Orb files itself.
#pragma once

#include "platform/riff/riff.h"

namespace vox::chunk {

// mmioFOURCC packs the first character into the lowest byte, so this id is the number 0x63726333
// and equals what GetU32 yields from the four bytes as they stand in a file. Being compile-time
// constants, the ids can serve as case labels, as ListsWithin in damage.cpp uses them.
inline constexpr FOURCC k3crc = mmioFOURCC('3', 'c', 'r', 'c');
inline constexpr FOURCC k3ddp = mmioFOURCC('3', 'd', 'd', 'p');
inline constexpr FOURCC k3dnl = mmioFOURCC('3', 'd', 'n', 'l');
inline constexpr FOURCC k3gix = mmioFOURCC('3', 'g', 'i', 'x');
inline constexpr FOURCC k3gnl = mmioFOURCC('3', 'g', 'n', 'l');
inline constexpr FOURCC k3gnm = mmioFOURCC('3', 'g', 'n', 'm');
inline constexpr FOURCC k3gri = mmioFOURCC('3', 'g', 'r', 'i');
inline constexpr FOURCC k3kxa = mmioFOURCC('3', 'k', 'x', 'a');
inline constexpr FOURCC k3kxg = mmioFOURCC('3', 'k', 'x', 'g');
inline constexpr FOURCC k3kxl = mmioFOURCC('3', 'k', 'x', 'l');
inline constexpr FOURCC k3lnk = mmioFOURCC('3', 'l', 'n', 'k');
inline constexpr FOURCC k3prg = mmioFOURCC('3', 'p', 'r', 'g');
// Upper case and the trailing space both count, since ids are compared as whole 32-bit numbers;
// this one never equals the lower-case ids below.
inline constexpr FOURCC kArtForm = mmioFOURCC('A', 'R', 'T', ' ');
inline constexpr FOURCC kArt1 = mmioFOURCC('a', 'r', 't', '1');
inline constexpr FOURCC kArt2 = mmioFOURCC('a', 'r', 't', '2');
inline constexpr FOURCC kCdl = mmioFOURCC('c', 'd', 'l', ' ');
inline constexpr FOURCC kColh = mmioFOURCC('c', 'o', 'l', 'h');
inline constexpr FOURCC kData = mmioFOURCC('d', 'a', 't', 'a');
inline constexpr FOURCC kDlid = mmioFOURCC('d', 'l', 'i', 'd');
inline constexpr FOURCC kDls = mmioFOURCC('D', 'L', 'S', ' ');
inline constexpr FOURCC kDwpl = mmioFOURCC('d', 'w', 'p', 'l');
inline constexpr FOURCC kEinf = mmioFOURCC('e', 'i', 'n', 'f');
// The fourth character is a space, not a zero byte; an id built with a zero there would not match
// the chunk.
inline constexpr FOURCC kFmt = mmioFOURCC('f', 'm', 't', ' ');
inline constexpr FOURCC kIfil = mmioFOURCC('i', 'f', 'i', 'l');
inline constexpr FOURCC kInam = mmioFOURCC('I', 'N', 'A', 'M');
inline constexpr FOURCC kInfo = mmioFOURCC('I', 'N', 'F', 'O');
inline constexpr FOURCC kIns = mmioFOURCC('i', 'n', 's', ' ');
inline constexpr FOURCC kInsh = mmioFOURCC('i', 'n', 's', 'h');
inline constexpr FOURCC kKxav = mmioFOURCC('k', 'x', 'a', 'v');
inline constexpr FOURCC kLar2 = mmioFOURCC('l', 'a', 'r', '2');
inline constexpr FOURCC kLart = mmioFOURCC('l', 'a', 'r', 't');
inline constexpr FOURCC kLins = mmioFOURCC('l', 'i', 'n', 's');
inline constexpr FOURCC kLrgn = mmioFOURCC('l', 'r', 'g', 'n');
// A plain chunk, not a list: CorrectPoolSize works out its true size from the header size and
// count it begins with.
inline constexpr FOURCC kPtbl = mmioFOURCC('p', 't', 'b', 'l');
// ListsWithin accepts this type and the next one side by side inside kLrgn, and allows the same
// lists within both.
inline constexpr FOURCC kRgn = mmioFOURCC('r', 'g', 'n', ' ');
inline constexpr FOURCC kRgn2 = mmioFOURCC('r', 'g', 'n', '2');
inline constexpr FOURCC kRgnh = mmioFOURCC('r', 'g', 'n', 'h');
inline constexpr FOURCC kSmpl = mmioFOURCC('s', 'm', 'p', 'l');
inline constexpr FOURCC kVers = mmioFOURCC('v', 'e', 'r', 's');
// The lower-case type marks a list inside kWvpl or kDwpl; the upper-case one below is a different
// number, so swapping them makes comparisons fail silently.
inline constexpr FOURCC kWave = mmioFOURCC('w', 'a', 'v', 'e');
inline constexpr FOURCC kWaveForm = mmioFOURCC('W', 'A', 'V', 'E');
inline constexpr FOURCC kWlnk = mmioFOURCC('w', 'l', 'n', 'k');
inline constexpr FOURCC kWsmp = mmioFOURCC('w', 's', 'm', 'p');
inline constexpr FOURCC kWvpl = mmioFOURCC('w', 'v', 'p', 'l');
inline constexpr FOURCC kXref = mmioFOURCC('x', 'r', 'e', 'f');

}  // namespace vox::chunk
