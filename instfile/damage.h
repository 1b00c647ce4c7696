// Telling the user about damaged files, and mending the two sizes of the wave pool that
// a reader can tell from the file itself (not exported).
#pragma once

#include <string>
#include <vector>

#include "platform/riff/riff.h"

namespace vox {

// The first sentence of every message about a damaged file.
inline constexpr char kDamagedFile[] = "This file is damaged.";

// A chunk as the user is told it: "the chunk "ptbl"", "the list "ins "", "the form "DLS "".
std::string ChunkName(FOURCC id, FOURCC type);

// One sentence (without its full stop) saying where a file is damaged and how, e.g.
// "In instrument 4, the list "rgn " at offset 0x00001234 runs past the end of its list
// "lrgn" (it says 4096 bytes, the list has room for 120)".
std::string DescribeFault(const MMFAULT& fault);

// The message: kDamagedFile followed by the sentences, each ending with a full stop.
std::string DamageMessage(const std::vector<std::string>& sentences);

// The lists of an Orb (or DLS) file or a SoundFont that stand where no list of their type
// belongs (a damaged type: "linz" for "lins"): one sentence each, naming where it lies.
// Readers skip such a list, so what it holds is lost to the reading.
std::vector<std::string> StrayLists(HMMIO h, const MMCKINFO& form);

// For a pool table ("ptbl") or a wave pool list ("wvpl", "dwpl") at the top level of
// `form` whose size runs past the form: the size it really has, when the file tells it
// (the table's own header and count, followed by a sound chunk or the form's end; the
// waves of the list, up to the first chunk that is no wave), made the size every later
// descent uses (mmioCorrectSize). A sentence saying what was corrected, or "" when
// nothing could be.
std::string CorrectPoolSize(HMMIO h, const MMCKINFO& form, const MMFAULT& fault);

}  // namespace vox
