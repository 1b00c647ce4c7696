// The multi-disc library importer without Qt: the library descriptor "ZRImport.INI" read as
// outside input, the drive probe, the free-space test and the join of the part files, disc by
// disc, into one file in a destination folder, with the help file copied beside it.
//
// Threads: ReadDescriptor, ProbeDisc and HasRoomFor on any thread; RunImport on the import
// worker, reaching the user only through its ImportUi.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plugins/converters/kit/library_disc.h"

namespace orbi::diskimport {

inline constexpr const char* kDescriptorName = orbi::conv::kLibraryDescriptorName;
inline constexpr const char* kSection = "ZRVersion1";
inline constexpr const char* kPartSuffix = orbi::conv::kLibraryPartSuffix;
inline constexpr int kMaxDiscs = 30;  // the disc-name table
inline constexpr std::size_t kNameChars = 260;
inline constexpr std::size_t kBlockBytes = std::size_t{4} << 20;
inline constexpr int kMbPerBlock = 4;  // the progress counts 4 per block read

inline constexpr const char* kDisplayName = "Corvane Multi Disk Converter";
inline constexpr const char* kInsertDiscText = "Please insert the CD-Rom labeled Disk 1, then press Import.";
inline constexpr const char* kNoSpaceText = "Not Enought Diskspace to install library";
inline constexpr const char* kReadErrorText =
    "Error:  There was a problem reading from the CD.  Please verify that the CD-ROM is working correctly and try "
    "again.";
inline constexpr const char* kHelpFailedText = "Problem importing the OrbiSampler help file.";

struct LibraryDescriptor {
    int discCount = -1;  // -1: the key is missing (no discs to join)
    int sizeMb = -1;
    std::string outputName;
    std::string displayName;
    std::string helpFile;
    std::vector<std::string> discNames;  // sDisk1, sDisk2, ...
};

struct DescriptorRead {
    bool found = false;   // the file is on the disc
    bool usable = false;  // found, and its names and disc count can be used
    std::string problem;  // why it cannot be used
    LibraryDescriptor descriptor;
};

// The descriptor on the drive (root "X:\"), found without regard to case or ";1".
std::string DescriptorPath(const std::string& root);
// Reads every key of [ZRVersion1] with its default. Refused: names that are no bare file
// names (a separator, "." or ".."), an output or disc without a name, a disc count present
// but below 0 or above 30.
DescriptorRead ReadDescriptor(const std::string& path);
bool IsBareName(const std::string& name);

// A disc of such a library: the drive is a CD-ROM drive and holds the descriptor (disc 1) or
// a part file ("*.or!", a later disc).
bool ProbeDisc(const std::string& root);

// The free megabytes (bytes >> 20) are more than the size, the size widened with its sign and
// compared unsigned (so a size of -1 never fits).
bool HasRoomFor(std::uint64_t freeBytes, int sizeMb);

// How the worker reaches the user. Called on the worker thread.
class ImportUi {
public:
    virtual ~ImportUi() = default;
    virtual void Status(const std::string& text) = 0;
    virtual void Progress(int megabytes) = 0;
    // "You must now insert Disk %d.  For %s to complete.": true to try again, false cancels.
    virtual bool AskInsert(int disc, const std::string& displayName) = 0;
    // A failure the user is told about.
    virtual void Error(const std::string& text) = 0;
};

struct ImportJob {
    std::string root;    // the drive's root, "X:\"
    std::string folder;  // the destination folder
    LibraryDescriptor descriptor;
};

enum class ImportEnd { kDone, kCancelled };

// Joins the parts into `folder`/outputName (written under a temporary name, renamed when
// complete; nothing is left on cancel or failure), then puts the help file, taken from disc 1
// before the join, beside it. Reads `cancel` between blocks and discs.
ImportEnd RunImport(const ImportJob& job, ImportUi& ui, const std::atomic<bool>& cancel,
                    std::size_t blockBytes = kBlockBytes);

}  // namespace orbi::diskimport
