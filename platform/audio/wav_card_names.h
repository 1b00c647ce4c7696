// The names of the WAV card's files. A start never replaces an earlier file: the card writes
// the name it was given when nothing has it yet, else the same name numbered one above the
// highest number already beside it ("out.wav", then "out-2.wav", "out-3.wav" ...), so the
// highest number is always the file written last. Header only: test fixtures and tools that
// look for the card's file use it without linking the cards.
#pragma once

#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>

namespace orbi::audio {

// "folder/out" and ".wav" of "folder/out.wav" (an extension only within the last component).
inline void SplitWavCardName(const std::string& target, std::string& stem, std::string& ext)
{
    const std::size_t slash = target.rfind('/');
    const std::size_t dot = target.rfind('.');
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    stem = hasExt ? target.substr(0, dot) : target;
    ext = hasExt ? target.substr(dot) : std::string();
}

// The highest number n of an existing "<stem>-<n><ext>" beside `target` (1 when only the
// target itself exists, 0 when neither does).
inline unsigned HighestWavCardNumber(const std::string& target)
{
    std::string stem, ext;
    SplitWavCardName(target, stem, ext);
    const std::size_t slash = stem.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : stem.substr(0, slash);
    const std::string base = (slash == std::string::npos ? stem : stem.substr(slash + 1)) + "-";
    struct stat st {};
    unsigned highest = ::lstat(target.c_str(), &st) == 0 ? 1 : 0;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() <= base.size() + ext.size() || name.compare(0, base.size(), base) != 0 ||
                name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
                continue;
            const std::string digits = name.substr(base.size(), name.size() - base.size() - ext.size());
            if (digits.empty() || digits.size() > 9 || digits[0] == '0' ||
                digits.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const unsigned n = static_cast<unsigned>(std::strtoul(digits.c_str(), nullptr, 10));
            if (n >= 2 && n > highest)
                highest = n;
        }
        ::closedir(d);
    }
    return highest;
}

// "<stem>-<n><ext>" of `target` (the target itself for n below 2).
inline std::string NumberedWavCardName(const std::string& target, unsigned n)
{
    if (n < 2)
        return target;
    std::string stem, ext;
    SplitWavCardName(target, stem, ext);
    return stem + "-" + std::to_string(n) + ext;
}

// The file the card writes next for `target`.
inline std::string NextWavCardFile(const std::string& target)
{
    const unsigned highest = HighestWavCardNumber(target);
    return NumberedWavCardName(target, highest == 0 ? 1 : highest + 1);
}

// The file the card wrote last for `target` (the target itself when it wrote none).
inline std::string LatestWavCardFile(const std::string& target)
{
    return NumberedWavCardName(target, HighestWavCardNumber(target));
}

}  // namespace orbi::audio
