/*
 * Converts MIDI note numbers 0 to 127 to names such as "C#4" and back. Both directions put note 60
 * in octave m_nMiddleCOctave, so a name gives its note back only while that setting stays the
 * same.
 */
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "instfile/wave.h"

namespace {

constexpr int kSemitonesPerOctave = 12;
constexpr int kMaxNoteNameChars = 4;
constexpr int kMaxNote = 127;

}  // namespace

int CVoxWave::NotenumToString(int note, char* text, int size)
{
    // Without a buffer the call only tests whether the note is in range.
    if (!text || size <= 0)
        return note >= 0 && note <= kMaxNote;
    if (note < 0 || note > kMaxNote) {
        if (size > 1) {
            text[0] = '*';
            text[1] = '\0';
        } else {
            text[0] = '\0';
        }
        return 0;
    }
    static constexpr char kLetters[] = "CCDDEFFGGAAB";
    static constexpr bool kSharp[kSemitonesPerOctave] = {false, true, false, true, false, false,
                                                         true, false, true, false, true, false};
    const int step = note % kSemitonesPerOctave;
    std::string name(1, kLetters[step]);
    if (kSharp[step])
        name += '#';
    // With m_nMiddleCOctave at 4, note 61 gives 4 + 5 - 5 = 4, hence "C#4".
    const int octave = m_nMiddleCOctave + note / kSemitonesPerOctave - 5;
    name += std::to_string(octave);  // "-1", "4", "10"
    // A small buffer cuts the name short, yet the result is still 1.
    const std::size_t room = static_cast<std::size_t>(std::min(size, kMaxNoteNameChars + 1) - 1);
    const std::size_t n = std::min(name.size(), room);
    std::memcpy(text, name.data(), n);
    text[n] = '\0';
    return 1;
}

int CVoxWave::StringToNotenum(const char* text)
{
    if (!text)
        return -1;
    std::string s;
    // Dropped characters do not count towards the limit, so "c # 4" reads as "C#4".
    for (const char* p = text; *p && static_cast<int>(s.size()) < kMaxNoteNameChars; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (std::isalnum(c) || c == '#' || c == '-')
            s += static_cast<char>(std::toupper(c));
    }
    if (s.size() < 2)
        return -1;
    static constexpr int kSemitone[7] = {9, 11, 0, 2, 4, 5, 7};  // A .. G
    if (s[0] < 'A' || s[0] > 'G')
        return -1;
    int note = kSemitone[s[0] - 'A'];
    std::size_t i = 1;
    if (s[i] == '#') {
        ++note;
        ++i;
    }
    bool negative = false;
    if (i < s.size() && s[i] == '-') {
        negative = true;
        ++i;
    }
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i])))
        return -1;
    int octave = s[i] - '0';
    // Octave 10 is the one two-digit octave; otherwise whatever follows the first digit is
    // ignored.
    if (!negative && s[i] == '1' && i + 1 < s.size() && s[i + 1] == '0')
        octave = 10;
    if (negative)
        octave = -octave;
    // A sharp may carry into the next octave: with middle C in octave 4, "B#3" gives 12 + (3 - 4 +
    // 5) * 12 = 60.
    const int result = note + (octave - m_nMiddleCOctave + 5) * kSemitonesPerOctave;
    return result < 0 || result > kMaxNote ? -1 : result;
}
