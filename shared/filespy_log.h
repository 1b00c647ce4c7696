// The file monitor's change log: written by the monitor (filespy.so), read and applied by
// the sound database. Both sides use this header; what it states is the agreement.
//
// File: the DataBase value ScopeName (HKEY_LOCAL_MACHINE "Software\Corvane\DataBase",
// at most 19 characters, default "c:\scope"), resolved to a POSIX path by ChangeLogPath.
// The monitor appends to that file only; the reader takes it over by renaming it to the
// same name with ".tmp" appended (and keeps an unapplied rest under ".rem").
//
// Lines: "op*path1*path2\n", at most kMaxLineBytes bytes with the newline. op is one of
// the three-letter codes below; an absent path is written empty ("Del*/a/b.orb*\n",
// "AAA**\n"). Paths are absolute POSIX paths (drive folders already resolved), with the
// four bytes that would break a line escaped as %XX (upper-case hex): "%" -> "%25",
// "*" -> "%2A", CR -> "%0D", LF -> "%0A". No other byte is escaped; the reader decodes
// every path field with DecodePath and treats a field that does not decode as a bad line.
// A line that would be longer than the limit is never written (the monitor counts it).
//
// Whole lines only: the monitor appends each batch of lines to the file under an
// exclusive flock, after checking, with the lock held, that its descriptor is still
// the file named ScopeName (else it opens the new one); a failed write is cut back to
// where the batch began, and a file that does not end with a newline gets one first.
// The reader's hand-over: rename ScopeName to ScopeName + ".tmp" (only when no ".tmp"
// is left over), open the ".tmp", take the exclusive flock once (a batch being written
// to it finishes first; no later batch goes to it), then read it to the end.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbi::filespy {

// Operation codes, compared exactly.
inline constexpr std::string_view kOpRebuild = "AAA";      // rebuild the whole database
inline constexpr std::string_view kOpChanged = "ORW";      // path1: a file was written or appeared
inline constexpr std::string_view kOpWritten = "OWr";      // the same as ORW (not written by this monitor)
inline constexpr std::string_view kOpDeleted = "Del";      // path1: a file is gone
inline constexpr std::string_view kOpRenamed = "Ren";      // path1 old file, path2 new file
inline constexpr std::string_view kOpFolder = "Dir";       // path1 old folder, path2 new folder (empty: gone)
inline constexpr std::string_view kOpMoved = "Mov";        // a move (not written by this monitor)

inline constexpr std::size_t kMaxLineBytes = 526;  // a whole line, newline included
inline constexpr char kFieldSeparator = '*';

inline constexpr std::string_view kTakenOverSuffix = ".tmp";
inline constexpr std::string_view kRemainderSuffix = ".rem";

inline constexpr std::string_view kDataBaseKey = "Software\\Corvane\\DataBase";
inline constexpr std::string_view kScopeNameValue = "ScopeName";
inline constexpr std::string_view kScopeNameDefault = "c:\\scope";
inline constexpr std::size_t kScopeNameMaxChars = 19;  // longer values are not read

// "%", "*", CR and LF as %XX; every other byte as it is.
std::string EncodePath(std::string_view path);
// The inverse; nullopt when a "%" is not followed by two hex digits (either case).
std::optional<std::string> DecodePath(std::string_view field);

// "op*path1*path2\n" with both paths encoded; nullopt when longer than kMaxLineBytes.
std::optional<std::string> FormatLine(std::string_view op, std::string_view path1 = {},
                                      std::string_view path2 = {});

// The ScopeName value as both sides read it: absent, or longer than kScopeNameMaxChars,
// gives the default; an empty value stays empty (no change log).
std::string ScopeNameFrom(std::optional<std::string_view> value);
std::string ReadScopeName();  // from the registry

// The folders the sound database covers, as its settings name them (HKEY_CURRENT_USER
// DataBase: DBFilterDirMode "All", "Include" or "Exclude", case ignored; the folders of
// DBFilterDirIncl or DBFilterDirExcl, separated by "|"). Only absolute folders count, without
// a closing "/"; a list without any counts as "All", as the database then scans everything.
struct DatabaseFolders {
    enum class Mode { All, Include, Exclude };
    Mode mode = Mode::All;
    std::vector<std::string> folders;
};
DatabaseFolders DatabaseFoldersFrom(std::string_view mode, std::string_view included, std::string_view excluded);
DatabaseFolders ReadDatabaseFolders();  // from the registry
// The registry's folder lists under another mode than the saved one (a dialog's choice).
DatabaseFolders ReadDatabaseFolders(std::string_view mode);

// The change log's POSIX path for a ScopeName: "x:\name" lies in the state folder
// ($ORBI_HOME) whatever drive x's folder is (with C on "/", "c:\scope" would otherwise
// be "/scope"); a POSIX path is taken as it is; a relative name lies in the state folder.
// Empty for an empty ScopeName.
std::string ChangeLogPath(std::string_view scopeName);

}  // namespace orbi::filespy
