/*
 * Gives a sample list its order, names, file choices and verdicts through plain functions that
 * leave all display to the caller. BuildSampleRows orders the file's waves with SampleBefore and
 * can also change the file, since it moves waves whose group number is out of range.
 * FolderSampleFiles is the one function that reads the disk. ExportAnswers alone keeps state
 * between calls: its two flags carry a to-all answer from Take to later Write calls.
 */
#include "editor/models/samp_tree_ops.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include "instfile/voxfile.h"
#include "instfile/wave.h"

namespace orbiedit {

std::string EscapeSampleFileName(const std::string& name)
{
    // Must come before the dots test: find_first_not_of also returns npos for an empty string, and
    // the loop there would then give back an empty name.
    if (name.empty())
        return "^e";
    if (name.find_first_not_of('.') == std::string::npos) {
        std::string out;
        for (std::size_t i = 0; i < name.size(); ++i)
            out += "^d";
        return out;
    }
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        char letter = 0;
        switch (c) {
        case '"': letter = 'q'; break;
        case '*': letter = 'x'; break;
        case '/': letter = 'f'; break;
        case ':': letter = 'c'; break;
        case '<': letter = 'a'; break;
        case '>': letter = 'z'; break;
        case '?': letter = 'y'; break;
        case '\\': letter = 'b'; break;
        // Escaping the escape sign keeps results apart: the name "^d" becomes "^hd", while "."
        // becomes "^d".
        case '^': letter = 'h'; break;
        case '|': letter = 'i'; break;
        default: break;
        }
        if (letter) {
            out += '^';
            out += letter;
        } else {
            out += c;
        }
    }
    return out;
}

// Both indices must name existing waves, as the pointers are used unchecked. The index breaks the
// last tie, so two different waves never compare equal and std::sort gives the same order each
// time.
bool SampleBefore(const CVoxFile& file, int a, int b)
{
    const CVoxWave* wa = file.GetWave(a);
    const CVoxWave* wb = file.GetWave(b);
    const int ca = wa->GetUnityCents(), cb = wb->GetUnityCents();
    if (ca != cb)
        return ca < cb;
    const int byName = strcasecmp(wa->GetName(), wb->GetName());
    return byName != 0 ? byName < 0 : a < b;
}

std::vector<SampleGroupRows> BuildSampleRows(CVoxFile& file)
{
    std::vector<SampleGroupRows> groups(static_cast<std::size_t>(file.GetWaveGroupCount()));
    for (int g = 0; g < file.GetWaveGroupCount(); ++g) {
        groups[static_cast<std::size_t>(g)].group = g;
        const char* name = file.GetWaveGroupName(g);
        groups[static_cast<std::size_t>(g)].name = name ? name : "";
    }
    for (int i = 0; i < file.GetWaveCount(); ++i) {
        CVoxWave* wave = file.GetWave(i);
        // Without a group there is no group 0 to fall back on, so the waves are skipped rather
        // than indexed into an empty vector.
        if (!wave || wave->IsDeleted() || groups.empty())
            continue;
        if (wave->GetGroup() < 0 || wave->GetGroup() >= static_cast<int>(groups.size()))
            wave->SetGroup(0);
        groups[static_cast<std::size_t>(wave->GetGroup())].waves.push_back(i);
    }
    for (SampleGroupRows& g : groups)
        std::sort(g.waves.begin(), g.waves.end(), [&file](int a, int b) { return SampleBefore(file, a, b); });
    // Sorting the groups has to wait until the waves are handed out, because up to here a group's
    // position is its number. Equal names stay in group number order. The comparison is by byte,
    // so "Zed" comes before "bass", unlike the sample names.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const SampleGroupRows& a, const SampleGroupRows& b) { return a.name < b.name; });
    return groups;
}

bool IsSampleFilePath(const std::string& path)
{
    if (path.size() < 4)
        return false;
    const char* tail = path.c_str() + path.size() - 4;
    return strcasecmp(tail, ".wav") == 0 || strcasecmp(tail, ".dxl") == 0;
}

std::vector<std::string> FolderSampleFiles(const std::string& folder)
{
    std::vector<std::string> out;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return out;
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    // readdir promises no order, hence the sort at the end.
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // "*.wa?": a name ending in ".wa" and one more character.
        if (name.size() < 4 || name[name.size() - 4] != '.' || strncasecmp(name.c_str() + name.size() - 3, "wa", 2) != 0)
            continue;
        const std::string path = base + name;
        struct stat st {};
        // stat follows links, so a link to a regular file is taken, while a folder named "x.wav"
        // is not.
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            out.push_back(path);
    }
    closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
}

std::string SampleNameFromPath(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    // A dot in first place is part of the name: ".wav" stays whole, while "a.b.wav" gives "a.b".
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name;
}

std::string GroupNameFromFolder(const std::string& folder)
{
    std::string f = folder;
    // Stops at one character, so "/" survives the loop and then yields an empty name; "/a/b//"
    // yields "b".
    while (f.size() > 1 && f.back() == '/')
        f.pop_back();
    const std::size_t slash = f.find_last_of('/');
    return slash == std::string::npos ? f : f.substr(slash + 1);
}

bool ExportAnswers::Take(FileExistsAnswer answer)
{
    switch (answer) {
    case FileExistsAnswer::Yes:
        return true;
    case FileExistsAnswer::YesToAll:
        m_yesToAll = true;
        return true;
    case FileExistsAnswer::NoToAll:
        m_noToAll = true;
        return false;
    // No and Closed refuse this file only; no flag is set, so the next existing file is asked
    // about again.
    default:
        return false;
    }
}

CompressedCheck CheckCompressed(int total, int compressed)
{
    if (compressed <= 0)
        return CompressedCheck::Go;
    return compressed >= total ? CompressedCheck::Stop : CompressedCheck::Ask;
}

// Only the first failed check is reported, in the order tuning, loop start, loop end. The start
// and end are compared with the loop switched off too, unless the end is 0.
SampleCheck CheckSampleProperties(int fineTune, bool loopEnabled, long start, long end, unsigned long length)
{
    SampleCheck check;
    const auto refuse = [&check](std::string text, SampleField field) {
        check.ok = false;
        check.message = std::move(text);
        check.focus = field;
        return check;
    };
    if (fineTune < -49 || fineTune > 50)
        return refuse("Please enter a value between -49 and 50", SampleField::FineTune);
    // An enabled loop whose end is 0 with a start above it would get a length of 1 - start.
    if ((end != 0 && start >= end) || (loopEnabled && end == 0 && start > 0))
        return refuse("The loop start must precede the loop end.", SampleField::LoopStart);
    // The sign is tested before the cast, which would turn a negative end into a huge unsigned
    // number.
    if (end > 0 && static_cast<unsigned long>(end) > length) {
        char text[96];
        std::snprintf(text, sizeof text, "The loop end cannot exceed the sample length, which is %lu", length);
        return refuse(text, SampleField::LoopEnd);
    }
    return check;
}

// Note 60 with 70 cents is shown as 61 with -30. Exactly 50 cents stays as it is, and note 127
// keeps its cents because there is no higher note to move to.
void ShownPitch(int note, int cents, int& shownNote, int& shownCents)
{
    shownNote = note;
    shownCents = cents;
    if (cents > 50 && note < 127) {
        shownNote = note + 1;
        shownCents = cents - 100;
    }
}

}  // namespace orbiedit
