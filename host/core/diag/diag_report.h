// The diagnostics report: a plain-text account of this machine and of the suite's state for
// technical support (processor, memory, system, drives, MIDI and audio devices, installed
// files, the hardware layer's cards, registry keys, CD-ROM drives, processes, stray copies
// of the program files, the diagnostic log crvdiag.log). Written section by section into a
// CDiagnosticsOutput; stored nowhere. Works with or without a running engine. Runs on the
// caller's thread (the user-interface thread); an object is used for one run.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/diag/diag_output.h"
#include "platform/base/base.h"

namespace orbi::host::diag {

struct DiagnosticsOptions {
    // How long the time-stamp counter is watched for the clock figure.
    std::chrono::milliseconds clockInterval{1000};
    // Folders the search for stray program files walks, each on its own file system; empty:
    // the mount point of every fixed drive.
    std::vector<std::string> scanRoots;
    // The mount table (drives, CD-ROM drives and the fixed drives of the search).
    std::string mountTable = "/proc/self/mounts";
    // The process table.
    std::string procFolder = "/proc";
    // The message server's folder (its libraries and driver modules); empty: the folder of
    // the Msgpump32 that serves this process's runtime folder, else of the first running
    // Msgpump32 of this user, else this program's folder.
    std::string systemFolder;
    // The program whose version heads the report; empty: the running program.
    std::string programPath;
};

// The program's file names of each installed-files list (this build's names).
extern const std::vector<std::string_view> kSystemFolderFiles;
extern const std::vector<std::string_view> kDriverFiles;
extern const std::vector<std::string_view> kInstallFolderFiles;
extern const std::vector<std::string_view> kComponentFiles;
// The names the search for stray copies looks for, in order.
extern const std::vector<std::string_view> kOldBinaryNames;

// The processor's name: the vendor text for other vendors, for Intel by family, model,
// processor type and brand index (-1: unknown).
std::string ProcessorName(std::string_view vendor, int family, int model, int type, int brandIndex);
// Whether a processor is a Cyrix MII: vendor "CyrixInstead", family 6 or above, and device
// identification register 0 (when it could be read) with its low four bits cleared at most
// 0x50 as a signed byte.
bool IsCyrixMII(std::string_view vendor, int family, std::optional<std::uint8_t> deviceId0);
// Bytes as gigabytes with two decimals, cut (not rounded): 9 GiB + 512 MiB gives "9.50".
std::string GigabytesText(std::uint64_t bytes);
// The window-title column of the process list: the title without leading blanks ("None"
// when empty) filled with " . . ." to 30 characters.
std::string TitleColumn(std::string_view title);
// A binary registry value: "%02x " per byte, a CR LF and 24 spaces after each 11th byte
// that has bytes after it.
std::string HexDump(const BYTE* data, std::size_t size);
// Whether a file name is one of kOldBinaryNames (ignoring case).
bool IsOldBinaryName(std::string_view fileName);

class CDiagnosticsReport {
public:
    explicit CDiagnosticsReport(DiagnosticsOptions options = {});
    ~CDiagnosticsReport();
    CDiagnosticsReport(const CDiagnosticsReport&) = delete;
    CDiagnosticsReport& operator=(const CDiagnosticsReport&) = delete;

    // Writes the whole report. Takes about clockInterval longer than its work. A stop signal
    // (orbi::StopRequested) cuts it at its next step, the page keeping what was written.
    void Run(CDiagnosticsOutput& page);

private:
    struct Processor;
    Processor MeasureProcessor() const;
    void WriteHeading(CDiagnosticsOutput& page) const;
    void WriteSystem(CDiagnosticsOutput& page, const Processor& cpu) const;
    void WriteDrives(CDiagnosticsOutput& page) const;
    void WriteDevices(CDiagnosticsOutput& page) const;
    void WriteFiles(CDiagnosticsOutput& page);
    // The running message server's folder; empty when none runs.
    std::string ServerFolder() const;
    void WriteDirectory(CDiagnosticsOutput& page, const std::string& folder,
                        const std::vector<std::string_view>& names) const;
    void WriteFileLine(CDiagnosticsOutput& page, const std::string& folder, std::string_view name) const;
    void WriteCards(CDiagnosticsOutput& page) const;
    void WriteRegistry(CDiagnosticsOutput& page) const;
    void WriteCdRoms(CDiagnosticsOutput& page) const;
    void WriteProcesses(CDiagnosticsOutput& page) const;
    void WriteOldBinaries(CDiagnosticsOutput& page);
    void WriteLog(CDiagnosticsOutput& page) const;

    DiagnosticsOptions m_options;
    std::string m_installDirectory;  // the components folder once the files are listed
    std::string m_systemDirectory;
    std::string m_currentDirectory = "Hello World";  // no path begins with it
};

}  // namespace orbi::host::diag
