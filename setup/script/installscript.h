// The install script and install log: a ";"-terminated text of option headers and file
// lines, system entry groups and values, and tokens, read into three ordered lists.
// Texts are bytes (UTF-8 passes through); delimiters and letter case are ASCII only.
// Paths in the model keep "\" as their separator; ToHostPath gives the POSIX form.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orbi::setup {

// Flag word: low 32 bits and high 32 bits of one 64-bit value.
namespace flag {
// Letters, low word.
inline constexpr std::uint64_t kFull = 0x1;          // T: setup type 2
inline constexpr std::uint64_t kCompact = 0x2;       // C: setup type 1
inline constexpr std::uint64_t kPersonal = 0x4;      // P: setup type 0
inline constexpr std::uint64_t kAlways = 0x8;        // A
inline constexpr std::uint64_t kShared = 0x10;       // S
inline constexpr std::uint64_t kHidden = 0x100;      // H
inline constexpr std::uint64_t kMigration = 0x200;   // M: setup type 3
inline constexpr std::uint64_t kInstalled = 0x800;   // I (also the status walk's mark)
inline constexpr std::uint64_t kRemove = 0x10000;    // D
inline constexpr std::uint64_t kVersion = 0x40000;   // V
inline constexpr std::uint64_t kFolder = 0x80000;    // X
inline constexpr std::uint64_t kPacked = 0x100000;   // Z
inline constexpr std::uint64_t kRecursive = 0x200000;  // R
inline constexpr std::uint64_t kUse = 0x1000000;     // U
inline constexpr std::uint64_t kEditLine = 0x2000000;  // E
inline constexpr std::uint64_t kNumbered = 0x4000000;  // N
inline constexpr std::uint64_t kShortPath = 0x8000000;  // F
// Letters, high word.
inline constexpr std::uint64_t kWin9x = 0x1ull << 32;     // "9"
inline constexpr std::uint64_t kNtOnly = 0x2ull << 32;    // "0"
inline constexpr std::uint64_t kLowerC = 0x4ull << 32;    // "c"
inline constexpr std::uint64_t kLowerP = 0x8ull << 32;    // "p"
inline constexpr std::uint64_t kLowerK = 0x10ull << 32;   // "k"
// The reader's marks.
inline constexpr std::uint64_t kShortcut = 0x80;        // "*" prefix
inline constexpr std::uint64_t kRegister = 0x20000;     // "!" prefix
inline constexpr std::uint64_t kNumberValue = 0x400000; // entry field 3 without "0"
inline constexpr std::uint64_t kIniValue = 0x800000;    // entry field 0 is no root token
inline constexpr std::uint64_t kHeader = 0x10000000;    // option or group header
inline constexpr std::uint64_t kEntry = 0x20000000;     // system entry
inline constexpr std::uint64_t kItem = 0x40000000;      // install item
// Run-time marks.
inline constexpr std::uint64_t kRequired = 0x20;     // header: holds an A or S file
inline constexpr std::uint64_t kSelected = 0x400;
inline constexpr std::uint64_t kSkipped = 0x800;     // ST_SKIPPED, same bit as I
inline constexpr std::uint64_t kPending = 0x1000;    // ST_PENDING
inline constexpr std::uint64_t kDone = 0x2000;       // ST_DONE
inline constexpr std::uint64_t kChanged = 0x4000;    // ST_CHANGED
inline constexpr std::uint64_t kFailed = 0x8000;     // ST_FAILED
inline constexpr std::uint64_t kHandled = 0x80000000;  // ST_HANDLED: kept out of the log
}  // namespace flag

// Registry roots an entry line may name; none for an INI value.
enum class RegistryRoot : int { None = 0, LocalMachine, ClassesRoot, CurrentUser, Users, CurrentConfig };

struct InstallItem {
  std::string name;   // header: option name; file: source path
  std::string text;   // header: description; file: destination path
  std::int32_t size = 0;  // bytes
  std::uint64_t flags = 0;
};

struct SystemEntry {
  std::string text[4];  // root token or INI path; key or section; value or key name; data
  std::uint64_t flags = 0;
  RegistryRoot root = RegistryRoot::None;
};

struct ScriptToken {
  std::string name;
  std::string value;
};

enum class SetupType : int { Personal = 0, Compact = 1, Full = 2, Migration = 3 };

// The POSIX form of a script path ("\" becomes "/"): the one form given to file calls,
// commands and shown paths. False for a drive letter, an empty component (other than the
// leading root and a trailing separator), a ".." component or a NUL.
bool ToHostPath(std::string_view scriptPath, std::string& hostPath);
// Whether a host path may enter the model and a log: no "\", quote, ";", "$" or control
// character.
bool HostPathAllowed(std::string_view hostPath);
// The user's base folders (host form): $XDG_CONFIG_HOME, else ~/.config; $XDG_DATA_HOME,
// else ~/.local/share.
std::string UserConfigFolder();
std::string UserDataFolder();
// The script form of an allowed host path ("/" becomes "\"); empty when refused.
std::string ToScriptPath(std::string_view hostPath);
// A text as the user is shown it: one that begins with a script-form path (a "\") has
// every "\" turned into "/" (a command with its arguments too); any other text (a key
// path, a name) is kept.
std::string ShownText(std::string_view text);
// The run folders ("orbi-setup-*" in the temporary folder, made for TEMPDIR) whose script
// no longer lives, as told by their lock file that nobody holds: removed with what they
// hold (a killed run's unpacked files). Folders without a lock file stay.
void RemoveStaleRunFolders();
// The whole contents of a text file (script-form path); empty when it cannot be read, is
// no regular file or is larger than 1 MiB.
std::string ReadTextFile(std::string_view scriptPath);

// Long and short forms of a path: one form only here.
inline std::string GetLongPath(std::string_view path) { return std::string(path); }
inline std::string GetShortPath(std::string_view path) { return std::string(path); }

// Sets the bits of the letters in `letters` on `flags`; letters not known are ignored.
void ApplyFlagLetters(std::string_view letters, std::uint64_t& flags);
// The letters of `flags` as the log writes them: ", TCP" then ", " and the others.
std::string FormatFlagLetters(std::uint64_t flags);

class CInstallScript {
 public:
  CInstallScript() = default;
  ~CInstallScript();
  CInstallScript(const CInstallScript&) = delete;
  CInstallScript& operator=(const CInstallScript&) = delete;

  // Reading: opens `path` and takes the scramble marker and key. Writing: a new file
  // beside `path` that CloseScript renames over it, beginning with the marker and key
  // when a key is set. False when a file is open already or this one cannot be opened.
  bool OpenScript(const std::string& path, bool write);
  // Reading: closes the file. Writing: completes the file and puts it in place; false
  // when that fails (the target then is untouched).
  bool CloseScript();
  // The next statement, up to and including its ";", leading blanks removed. False at
  // the end of the text (an unfinished last statement is ignored) or on a zero byte in
  // the text (ReadFailed then tells).
  bool ReadStatement(std::string& statement);
  bool ReadFailed() const { return readFailed_; }
  // Reads the open file into the lists (emptied first). False on the first syntax error:
  // the lists hold what came before it and Error() says what it was.
  bool ParseScript();
  // Opens, parses and closes.
  bool ParseFile(const std::string& path);
  // Parses the bytes of a script or log held in memory (marker and key included).
  bool ParseText(std::string_view bytes);
  const std::string& Error() const { return error_; }

  // Moves the Z run to the front, the shortcut run to the end and the other-disc options
  // around the anchor option.
  void ReorderItems();

  // Version of the open file from its version comment (0 without); the read position is
  // kept.
  std::uint64_t ReadVersion();
  std::uint64_t Version() const { return version_; }
  void SetVersion(std::uint64_t v) { version_ = v; }
  // "// VOX Version: a.b.c.d;", each part unsigned.
  static std::string FormatVersionLine(std::uint64_t version);

  // Writes the install log to `path` (script or host form): the banner (`banner`, or
  // the default one when null), the version line, the items, entries (U entries left
  // out when `skipUse`) and tokens, texts collapsed into references first. Nothing is
  // written, and the target stays as it was, when a record cannot be written so that it
  // reads back the same: false, and Error() names the record.
  bool WriteLog(const std::string& path, const std::string* banner = nullptr, bool skipUse = false);
  // After WriteLog: it wrote nothing because a record of the script cannot be written so
  // that it reads back the same (Error() names it), not because of the file.
  bool LogRefusedRecord() const { return logRefused_; }
  // The log's bytes as WriteLog writes them (scrambled with the key, without the marker
  // and key), for a log named `logName`; false, and nothing, when a record cannot be
  // written.
  bool FormatLog(std::string_view logName, const std::string* banner, bool skipUse, std::string& text);
  // The default banner for a log named `logName` written at `when` (local time), lines
  // joined by "\r\n", without the last line break.
  static std::string DefaultBanner(std::string_view logName, std::time_t when);
  // The clock the default banner reads (tests fix it).
  void SetClock(std::function<std::time_t()> clock) { clock_ = std::move(clock); }
  // The listing of the installation-state page.
  std::string DescribeScript() const;

  std::uint8_t Key() const { return key_; }
  void SetKey(std::uint8_t key) { key_ = key; }

  // Tokens. GetToken: the first token whose name contains `name`, else (with built-ins)
  // the built-in folders and the environment; false and the name itself when none.
  bool GetToken(std::string_view name, std::string& value, bool builtIns = true);
  // Changes, adds, or (no value) removes the token named exactly `name`.
  void SetToken(std::string_view name, const std::string* value);
  // Replaces references ($name$) by their values, again over the result while anything
  // was replaced (at most 16 rounds and 64 KiB). True when anything was replaced.
  bool ExpandTokens(std::string& text);
  // Replaces a token's value found in `text` (whole path components, outside references)
  // by a reference to it, repeatedly. True when anything was replaced, or when `text` is
  // exactly the value of a token other than `skip`.
  bool CollapseTokens(std::string& text, const ScriptToken* skip = nullptr);
  void ExpandAll(bool skipNames, bool collapse);
  // The folder of the script the application runs ("PROGDIR"), script form.
  void SetProgramDirFromScript(std::string_view scriptPath);

  // Selections.
  void ApplySetupType(SetupType type);
  // From the header at `option` to the next one (or the whole list when `option` < 0).
  void MarkGroupSelection(long option, bool remove);
  void MarkOptionRequired(std::size_t option);
  void ClearFlags(std::uint64_t bits, bool entriesToo);
  // Steps `pos` to the next / previous option header; false when there is none.
  bool NextOption(long& pos) const;
  bool PrevOption(long& pos) const;

  std::vector<InstallItem>& Items() { return items_; }
  std::vector<SystemEntry>& Entries() { return entries_; }
  std::vector<ScriptToken>& Tokens() { return tokens_; }
  const std::vector<InstallItem>& Items() const { return items_; }
  const std::vector<SystemEntry>& Entries() const { return entries_; }
  const std::vector<ScriptToken>& Tokens() const { return tokens_; }

 private:
  bool Fail(std::string what);
  bool ParseStatement(std::string_view statement);
  bool ReadBlock();
  void TakeScrambleKey();
  bool SetTokenValue(std::size_t index, const std::string& value);
  bool CheckTokenCycles();
  bool HasTokenCycle(std::string* where = nullptr) const;
  bool BuiltIn(std::string_view name, std::string& value);
  bool FindToken(std::string_view name, std::size_t& index) const;

  std::vector<InstallItem> items_;
  std::vector<SystemEntry> entries_;
  std::vector<ScriptToken> tokens_;

  std::FILE* file_ = nullptr;
  bool writing_ = false;
  std::string writePath_, tempPath_;
  long textStart_ = 0;
  std::string pending_;
  bool atEnd_ = false;
  bool readFailed_ = false;
  bool zeroSeen_ = false;
  std::uint8_t key_ = 0;
  std::uint64_t version_ = 0;
  std::string error_;
  bool logRefused_ = false;

  // Reader state that lasts across statements.
  std::string sourcePrefix_, destPrefix_;
  std::uint32_t optionFlags_ = 0;
  std::uint32_t groupFlags_ = 0;
  bool inTokens_ = false;

  std::function<std::time_t()> clock_;
  std::string programDir_;  // script form, no final separator
  std::string tempDir_;     // host form; made on first use, removed with the script
  int tempLock_ = -1;       // its lock file, held while the script lives
};

}  // namespace orbi::setup
