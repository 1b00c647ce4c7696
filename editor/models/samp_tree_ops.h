// The sample tree's decisions without windows: the order of groups and samples, the names
// exported files and folders take, which dropped or pasted paths are imported and how a
// folder's files are found, the File exists answers of one export command, the compressed
// count check before an export and the checks of the Sample properties dialog on OK.
#pragma once

#include <string>
#include <vector>

#include "platform/base/base.h"

class CVoxFile;

namespace orbiedit {

// Commands the sample tree handles itself.
inline constexpr int kCmdSampleProperties = 32784;
inline constexpr int kCmdEditAudio = 32783;
inline constexpr int kCmdReplaceSample = 32880;
inline constexpr int kCmdExportSample = 32796;
inline constexpr int kCmdExportFolderSamples = 33154;
inline constexpr int kCmdExportAsFolder = 33156;
inline constexpr int kCmdReplaceAllInFolder = 33159;
inline constexpr int kCmdNewSampleGroup = 32916;

inline constexpr int kSampleNameChars = 64;
inline constexpr char kNewGroupName[] = "New Group";
inline constexpr char kNoFolderText[] = "There is no folder to receive these samples.  Use \"New sample group\" first.";
inline constexpr char kAllCompressedText[] = "Sorry, compressed samples cannot be exported.";            // 3029
inline constexpr char kSomeCompressedFormat[] =
    "%d of the selected samples are compressed and cannot be exported.  Export the others?";  // 3030
inline constexpr char kExportCompleteText[] = "Export complete.";
inline constexpr char kReplacedFormat[] = "Replaced %d of %d samples in this folder";
inline constexpr char kDeleteSamplesFormat[] = "Are you sure you want to delete the %d selected samples?";  // 3018
inline constexpr char kDeleteSampleFormat[] = "Are you sure you want to delete sample \"%s\"?";             // 3019
inline constexpr char kDeleteFolderFormat[] = "Are you sure you want to delete folder \"%s\" (%d waves)?";  // 3020
inline constexpr char kCrossDocumentDragText[] = "Dragging samples between documents is not supported: use copy/paste";

// A name made safe as a file or folder name: each character a file name cannot hold, and
// "^" itself, becomes "^" and a letter. A name that would point elsewhere does not stay so:
// "" is written "^e" and each dot of a name made only of dots "^d".
std::string EscapeSampleFileName(const std::string& name);

// One group of the tree and its samples (wave indices), in the tree's order.
struct SampleGroupRows {
    int group = 0;
    std::string name;
    std::vector<int> waves;
};
// The tree's rows: groups sorted by name, each group's samples by unity cents then name
// without regard to case; deleted waves absent; a wave of a group outside the list is moved
// to group 0 first.
std::vector<SampleGroupRows> BuildSampleRows(CVoxFile& file);
// Whether wave a comes before wave b under one group.
bool SampleBefore(const CVoxFile& file, int a, int b);

// A pasted or dropped path imported as a sample: its last four characters are ".wav" or
// ".dxl" in any case.
bool IsSampleFilePath(const std::string& path);
// The folder's own regular files (not those of its subfolders) whose names match "*.wa?"
// without regard to ASCII case, as full paths sorted by name.
std::vector<std::string> FolderSampleFiles(const std::string& folder);
// A sample's name from a file path: no folder, no extension.
std::string SampleNameFromPath(const std::string& path);
// The name a new group gets from a folder path: its last component (trailing "/" ignored).
std::string GroupNameFromFolder(const std::string& folder);

// The answers of one export command's File exists dialogs.
enum class FileExistsAnswer { Yes, YesToAll, No, NoToAll, Closed };
class ExportAnswers {
public:
    // Whether the file is written; `ask` runs only when the file exists and no "to all"
    // answer holds.
    template <typename Ask>
    bool Write(bool exists, Ask&& ask)
    {
        if (!exists || m_yesToAll)
            return true;
        if (m_noToAll)
            return false;
        return Take(ask());
    }
    bool Take(FileExistsAnswer answer);

private:
    bool m_yesToAll = false;
    bool m_noToAll = false;
};

// Before an export of `total` waves of which `compressed` cannot be: Stop (3029 shown),
// Ask (3030 asked) or Go.
enum class CompressedCheck { Go, Ask, Stop };
CompressedCheck CheckCompressed(int total, int compressed);

// Sample properties on OK.
enum class SampleField { None, FineTune, LoopStart, LoopEnd };
struct SampleCheck {
    bool ok = true;
    std::string message;
    SampleField focus = SampleField::None;
};
SampleCheck CheckSampleProperties(int fineTune, bool loopEnabled, long start, long end, unsigned long length);
// The fine tuning shown for a stored one: above 50 cents it is the next note (below 127)
// minus 100 cents.
void ShownPitch(int note, int cents, int& shownNote, int& shownCents);

}  // namespace orbiedit
