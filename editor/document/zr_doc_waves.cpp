// Waves and groups of the document, and the unity note a wave's name suggests.
#include <cctype>
#include <cstring>

#include "editor/document/doc_internal.h"
#include "editor/document/editor_strings.h"
#include "editor/document/zr_doc.h"

using namespace orbiedit;

namespace {

// Used when neither the wave itself nor its name supplies a note; 60 is middle C in MIDI
// numbering.
constexpr int kDefaultUnityNote = 60;
constexpr std::size_t kMaxNoteNameChars = 31;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The index of the last digit of the name; npos when none.
std::size_t LastDigit(const std::string& name)
{
    // The test compares before it decrements, so the body sees size-1 down to 0 and an empty name
    // never enters the loop.
    for (std::size_t i = name.size(); i-- > 0;)
        if (IsDigit(name[i]))
            return i;
    return std::string::npos;
}

int ValidNote(int note) { return note >= 0 && note <= 127 ? note : -1; }

}  // namespace

// Reads the last run of digits in the text as a MIDI note: "Kick2 064" gives 64. Null, text
// without digits and numbers above 127 give -1.
int GuessUnityFromDigits(const char* text)
{
    const std::string name = text ? text : "";
    const std::size_t end = LastDigit(name);
    if (end == std::string::npos)
        return -1;
    std::size_t begin = end;
    while (begin > 0 && IsDigit(name[begin - 1]))
        --begin;
    std::string digits = name.substr(begin, end - begin + 1);
    // Long runs are cut from the right: three digits are kept when the first is 0 or 1, otherwise
    // two. So "0600" becomes 060 and gives 60, while "240" becomes 24. The cut also keeps
    // std::stoi within the range of int.
    if (digits.size() >= 3)
        digits.resize(digits[0] >= '2' ? 2 : 3);
    // Three digits can read past the keyboard ("150"): no guess then.
    return ValidNote(std::stoi(digits));
}

// Takes the piece from the nearest letter before the last digit up to that digit, so "Strings A#3"
// hands "A#3" to StringToNotenum. Returns -1 when there is no such piece or the note lies outside
// 0 to 127.
int GuessUnityFromNoteName(const char* text)
{
    const std::string name = text ? text : "";
    const std::size_t end = LastDigit(name);
    if (end == std::string::npos)
        return -1;
    std::size_t begin = end;
    while (begin > 0 && !IsLetter(name[begin]))
        --begin;
    // The loop also ends at index 0 without having tested that character, as with "60", so it is
    // tested here.
    if (!IsLetter(name[begin]))
        return -1;
    const std::string note = name.substr(begin, end - begin + 1);
    if (note.size() > kMaxNoteNameChars)
        return -1;
    return ValidNote(CVoxWave::StringToNotenum(note.c_str()));
}

// Loads the file, settles its unity note, then adds it to the pool. When loading fails, it returns
// null and leaves the document and outIndex as they were. The returned pointer does not pass
// ownership to the caller.
CVoxWave* CZrDoc::AddWaveFromFile(const char* wavPath, const char* name, int* outIndex, int group)
{
    auto wave = std::make_unique<CVoxWave>();
    if (!wave->LoadWaveFile(wavPath, 0, 0))
        return nullptr;
    const char* guessFrom = name && *name ? name : wave->GetName();
    // The unsigned note is compared as an int, so that all bits set reads as -1, meaning no note.
    const bool none = static_cast<int>(wave->GetUnityNote()) == -1;
    if (none || m_services.preferences.fileNameOverrides) {
        int guess = -1;
        if (m_services.preferences.unityGuessMethod == 1)
            guess = GuessUnityFromDigits(guessFrom);
        else if (m_services.preferences.unityGuessMethod == 2)
            guess = GuessUnityFromNoteName(guessFrom);
        // A failed guess leaves a note that came with the wave in place, even when names override
        // it.
        if (guess >= 0)
            wave->SetUnityNote(static_cast<ULONG>(guess));
    }
    if (static_cast<int>(wave->GetUnityNote()) == -1)
        wave->SetUnityNote(kDefaultUnityNote);
    if (name && *name)
        wave->SetName(name);
    wave->SetTemporary(0);
    wave->SetGroup(group);
    // The pointer is taken before release(), which empties the unique_ptr.
    CVoxWave* added = wave.get();
    const int index = m_file.AddWave(wave.release());
    if (outIndex)
        *outIndex = index;
    SetModified(1, 1, 0);
    UpdateCommittedSize();
    return added;
}

// Unmaps the wave cell by cell, asking first unless yesToAll is set, then marks it deleted.
// Returns false for an index without a wave or when the user stops. yesToAll is also an output, so
// a caller that passes the same variable again is not asked again.
bool CZrDoc::DeletePoolWave(int index, bool& yesToAll)
{
    CVoxWave* wave = m_file.GetWave(index);
    if (!wave)
        return false;
    bool unmapped = false;
    auto stop = [&] {
        // What was unmapped stays unmapped, so the document has changed.
        if (unmapped)
            SetModified(1, 1, 0);
        UpdateCommittedSize();
        return false;
    };
    const CVoxRegion* asked = nullptr;  // the region whose unmapping was agreed
    enum { Go, Stop } outcome = Go;
    ForEachCell(m_file, [&](CVoxInstrument* inst, CVoxRegion* region, int c) {
        if (region->GetLinkBlock().caseWave[c] != static_cast<ULONG>(index))
            return true;
        // One OK covers the whole region: if two of its cells use this wave, the second is
        // unmapped without a question.
        if (!yesToAll && asked != region) {
            char low[16], high[16];
            CVoxWave::NotenumToString(region->GetMinKey(), low, sizeof low);
            CVoxWave::NotenumToString(region->GetMaxKey(), high, sizeof high);
            const std::string text = "\"" + std::string(wave->GetName()) + "\" is mapped to instrument \"" +
                                     inst->GetName() + "\" at notes " + low + "-" + high +
                                     ".  Are you sure you want to delete it?";
            const int answer = m_services.dialogs->MappedSample(text);
            if (answer == IDOK) {
                asked = region;
            } else if (answer == kIdYesToAll) {
                yesToAll = true;
            } else if (answer == kIdGoToRegion) {
                SetCurrent(inst, region);
                UpdateAllViews();
                outcome = Stop;
                return false;
            } else if (answer == IDCANCEL) {
                outcome = Stop;
                return false;
            } else {
                return true;  // this cell stays; the next one of the region asks again
            }
        }
        region->SetWaveIndex(c, kNoWave);
        unmapped = true;
        // The saved instrument still maps this wave, and undoing to it would bring back a mapping
        // to a deleted wave.
        if (inst == m_undoTarget)
            ClearUndo();
        return true;
    });
    if (outcome == Stop)
        return stop();
    wave->SetDeleted(1);
    wave->SetGroup(-1);
    SetModified(1, 1, 0);
    UpdateCommittedSize();
    return true;
}

// Makes the name unique and writes the result back to the caller's string. With "Drums" and "Drums
// (2)" present, "Drums" becomes "Drums (3)".
int CZrDoc::AddWaveGroup(std::string& name)
{
    const std::string base = name;
    auto taken = [&](const std::string& candidate) {
        for (int g = 0; g < m_file.GetWaveGroupCount(); ++g)
            if (candidate == m_file.GetWaveGroupName(g))
                return true;
        return false;
    };
    // Each try starts from base, not from the previous try, so suffixes do not pile up.
    for (int n = 2; taken(name); ++n)
        name = base + " (" + std::to_string(n) + ")";
    SetModified(1, 1, 0);
    return m_file.AddWaveGroup(name.c_str());
}

void CZrDoc::DeleteGroup(int index)
{
    m_file.DeleteWaveGroup(index);
    SetModified(1, 1, 0);
}
