/*
 * Turns the descriptor of a multi-disc library into checked values and joins the library's part
 * files into one output file. ReadDescriptor copies the keys into a LibraryDescriptor and marks it
 * usable once its names and disc count pass; RunImport works from such a descriptor and does not
 * repeat the name checks. Both the output and the help file are written through PendingFile and
 * appear under their final names by Commit, the output first. Failures reach the user through
 * ImportUi, while the result says just whether the output was completed.
 */
#include "plugins/converters/diskimport/diskimport_core.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/base.h"
#include "platform/drives/drives.h"
#include "platform/profile/profile.h"
#include "plugins/converters/kit/file_copy.h"

namespace orbi::diskimport {
namespace {

// The default handed to the profile call to recognise a missing key; the leading control character
// keeps it apart from ordinary values. The hex escape ends at "u", which is no hex digit.
constexpr const char* kUnset = "\x01unset";

std::string ReadText(const std::string& path, const char* key)
{
    // One character goes to the terminator, so a value longer than 259 characters is cut. A
    // missing key gives the empty default.
    char buffer[kNameChars] = {};
    GetPrivateProfileStringA(kSection, key, "", buffer, sizeof buffer, path.c_str());
    return buffer;
}

// The integer of a key; nothing when the key is missing.
std::optional<int> ReadInt(const std::string& path, const char* key)
{
    // The probe only has to tell the marker from anything else, so cutting a long value to 15
    // characters does no harm; the number itself is read by the second call.
    char probe[16] = {};
    GetPrivateProfileStringA(kSection, key, kUnset, probe, sizeof probe, path.c_str());
    if (std::strcmp(probe, kUnset) == 0)
        return std::nullopt;
    return static_cast<int>(GetPrivateProfileIntA(kSection, key, -1, path.c_str()));
}

std::string FolderOfRoot(const std::string& root) { return orbi::drives::RootFolder(root); }

// Reads up to `bytes`, retried on interruption; the count read, -1 on failure.
ssize_t ReadBlock(int fd, char* to, std::size_t bytes)
{
    // Short reads are added up until the block is full, so a count below the requested size means
    // end of file. RunImport relies on that to find the end of a part.
    std::size_t got = 0;
    while (got < bytes) {
        const ssize_t n = ::read(fd, to + got, bytes - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Reads errno while the message is built, so it has to be called before any other call that may
// change errno.
std::string WithError(const char* what, const std::string& path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

std::string DescriptorPath(const std::string& root) { return orbi::drives::FindOnMedium(FolderOfRoot(root), kDescriptorName); }

bool IsBareName(const std::string& name)
{
    // Both separators are refused, whichever system wrote the disc: "Piano.dat" passes,
    // "sub\Piano.dat" and ".." do not. This keeps a name joined to the destination folder inside
    // that folder.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

DescriptorRead ReadDescriptor(const std::string& path)
{
    DescriptorRead r;
    struct stat st {};
    // An empty path is what DescriptorPath yields when the disc has no descriptor. A directory of
    // that name also counts as not found.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return r;
    r.found = true;
    LibraryDescriptor& d = r.descriptor;
    const std::optional<int> count = ReadInt(path, "nInputDiskCount");
    d.discCount = count.value_or(-1);
    d.sizeMb = ReadInt(path, "nOutputFileSizeMB").value_or(-1);
    d.outputName = ReadText(path, "sOutputFileName");
    d.displayName = ReadText(path, "sOutputDisplayName");
    d.helpFile = ReadText(path, "sHelpFile");
    // Only a count that is present is checked: a written -1 or 31 is refused, while a missing key
    // passes and leaves discCount at -1.
    if (count && (*count < 0 || *count > kMaxDiscs)) {
        r.problem = "it names " + std::to_string(*count) + " discs (0 to " + std::to_string(kMaxDiscs) + " are possible)";
        return r;
    }
    if (!IsBareName(d.outputName)) {
        r.problem = "the library file name \"" + d.outputName + "\" is not a bare file name";
        return r;
    }
    if (!d.helpFile.empty() && !IsBareName(d.helpFile)) {
        r.problem = "the help file name \"" + d.helpFile + "\" is not a bare file name";
        return r;
    }
    // The keys count from 1 and the vector from 0, so sDisk1 becomes discNames[0]. A count of 0 or
    // -1 reads no names.
    for (int i = 1; i <= d.discCount; ++i) {
        const std::string key = "sDisk" + std::to_string(i);
        std::string name = ReadText(path, key.c_str());
        if (!IsBareName(name)) {
            r.problem = "the part file name of disc " + std::to_string(i) + " (\"" + name + "\") is not a bare file name";
            return r;
        }
        d.discNames.push_back(std::move(name));
    }
    r.usable = true;
    return r;
}

bool ProbeDisc(const std::string& root)
{
    // The drive type is tested first, so the folder of a drive that is no CD-ROM is not searched.
    if (GetDriveType(root.c_str()) != DRIVE_CDROM)
        return false;
    return orbi::conv::IsLibraryDisc(FolderOfRoot(root));
}

bool HasRoomFor(std::uint64_t freeBytes, int sizeMb)
{
    // Strictly more is needed: with 734003200 bytes free, exactly 700 MB, a size of 699 fits and
    // 700 does not.
    return (freeBytes >> 20) > static_cast<std::uint64_t>(static_cast<std::int64_t>(sizeMb));
}

ImportEnd RunImport(const ImportJob& job, ImportUi& ui, const std::atomic<bool>& cancel, std::size_t blockBytes)
{
    const LibraryDescriptor& d = job.descriptor;
    // Relaxed order is enough because the flag publishes no other data; it only has to be seen
    // eventually.
    const auto stopped = [&] { return cancel.load(std::memory_order_relaxed); };

    // The help file lies on disc 1, in the drive now; it is put beside the output at the end.
    std::unique_ptr<orbi::conv::PendingFile> help;
    // Tells a copy that failed from a help file that was not found. Only the second case is tried
    // again after the join.
    bool helpFailed = false;
    if (!d.helpFile.empty()) {
        const std::string source = orbi::drives::FindOnMedium(FolderOfRoot(job.root), d.helpFile);
        if (!source.empty()) {
            help = std::make_unique<orbi::conv::PendingFile>(job.folder, d.helpFile);
            // The callback answers false once cancel is set. A copy ended that way is not counted
            // as a failure.
            const auto copied =
                orbi::conv::CopyIntoPending(source, *help, [&](std::uint64_t, std::uint64_t) { return !stopped(); });
            helpFailed = !copied.Ok() && !copied.Cancelled();
            if (!copied.Ok())
                help.reset();
        }
    }

    orbi::conv::PendingFile output(job.folder, d.outputName);
    if (!output.Ok()) {
        ui.Error(WithError("The library file could not be created:", output.Destination()));
        return ImportEnd::kCancelled;
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[blockBytes]);
    if (!buffer) {
        ui.Error("There is not enough memory to import the library.");
        return ImportEnd::kCancelled;
    }
    bool failed = false;
    int progressMb = 0;
    // The disc number advances only after a complete part, so a missing part leads to another pass
    // for the same disc. The test against discNames keeps the index in range.
    for (int disc = 0; disc < d.discCount && disc < static_cast<int>(d.discNames.size()) && !stopped() && !failed;) {
        const std::string& name = d.discNames[static_cast<std::size_t>(disc)];
        char status[kNameChars + 64];
        std::snprintf(status, sizeof status, "Copying CD-ROM Disk %d (%s)...", disc + 1, name.c_str());
        ui.Status(status);
        const std::string source = orbi::drives::FindOnMedium(FolderOfRoot(job.root), name);
        if (source.empty()) {
            if (!ui.AskInsert(disc + 1, d.displayName))
                failed = true;  // the user cancelled
            continue;
        }
        const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            // The message is built before the close below, which could change errno.
            ui.Error(WithError("The part file could not be opened:", source) + "\n\n" + kReadErrorText);
            if (fd >= 0)
                ::close(fd);
            failed = true;
            break;
        }
        const auto length = static_cast<std::uint64_t>(st.st_size);
        std::uint64_t copied = 0;
        bool readFailed = false;
        // A part ends at the first block that is not full. A part of exactly two blocks takes a
        // third read of 0 bytes, which writes nothing but still adds 4 to the progress.
        for (;;) {
            const ssize_t n = ReadBlock(fd, buffer.get(), blockBytes);
            if (n < 0) {
                readFailed = true;
                break;
            }
            if (!output.Write(buffer.get(), static_cast<std::size_t>(n))) {
                ui.Error(WithError("The library file could not be written:", output.Destination()));
                failed = true;
                break;
            }
            copied += static_cast<std::uint64_t>(n);
            progressMb += kMbPerBlock;
            ui.Progress(progressMb);
            if (stopped() || static_cast<std::size_t>(n) < blockBytes)
                break;
        }
        ::close(fd);
        if (failed)
            break;
        // The total is compared with the length taken at opening, so a part that ends early is
        // reported like a read error. After a cancel the short total is expected and no message is
        // shown.
        if (!stopped() && (readFailed || copied != length)) {
            ui.Error(kReadErrorText);
            failed = true;
            break;
        }
        ++disc;
    }
    // The help file is dropped here too, because its Commit comes only after that of the output.
    if (failed || stopped()) {
        output.Discard();
        return ImportEnd::kCancelled;
    }
    if (!output.Commit()) {
        ui.Error(WithError("The library file could not be written:", output.Destination()));
        return ImportEnd::kCancelled;
    }
    if (!d.helpFile.empty()) {
        if (!help && !helpFailed) {
            // Not on disc 1 at the start: the disc now in the drive may hold it.
            const std::string source = orbi::drives::FindOnMedium(FolderOfRoot(job.root), d.helpFile);
            if (!source.empty()) {
                help = std::make_unique<orbi::conv::PendingFile>(job.folder, d.helpFile);
                if (!orbi::conv::CopyIntoPending(source, *help).Ok()) {
                    // Dropping the failed copy also keeps the test below from showing the same
                    // message twice.
                    help.reset();
                    ui.Error(kHelpFailedText);
                }
            }
        }
        // A help file that fails does not undo the import: the output is already in place and the
        // result stays kDone.
        if (helpFailed || (help && !help->Commit()))
            ui.Error(kHelpFailedText);
    }
    return ImportEnd::kDone;
}

}  // namespace orbi::diskimport
