/*
 * Checks the setup script reader, its token lookup and its log writer by feeding short scripts to
 * CInstallScript and comparing the records, flags, order and errors that result. Script text goes
 * through Parse or ParseText, the reader fills Items, Entries and Tokens, and WriteLog or
 * FormatLog turns those back into script text that a second object reads again. The tests work in
 * private folders under /tmp and pin the environment, time zone and clock where an expected string
 * depends on them. Records are addressed by position, so a change to a script text shifts the
 * indexes used after it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/base.h"
#include "setup/script/installscript.h"
#include "setup/script/tests/round_trip.h"
#include "testing/file_faults.h"

namespace orbi::setup {
namespace {

// A script file in a private folder of the test.
class ScriptFile {
 public:
  // mkdtemp replaces the six X characters in the array itself, so the pattern has to be a writable
  // local array and not a string literal.
  explicit ScriptFile(const std::string& text, const std::string& name = "Install.Vox") {
    char pattern[] = "/tmp/setup-test-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    path_ = dir_ + "/" + name;
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before a reader opens the path. Binary mode keeps zero bytes and line ends as given.
    std::ofstream(path_, std::ios::binary) << text;
  }
  // The error_code overload reports a failed removal through ec instead of throwing, which would
  // end the program if it came out of a destructor.
  ~ScriptFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_, path_;
};

// The folder is removed when this returns, so the caller can look at the records in s but can no
// longer open the script by its path.
bool Parse(CInstallScript& s, const std::string& text) {
  ScriptFile f(text);
  return s.ParseFile(f.path());
}

// The three counts are checked for failing scripts as well, because a syntax error keeps the
// records read before it.
struct StatementCase {
  const char* text;
  bool ok;
  std::size_t items, entries, tokens;  // records after the parse
};

// A statement ends at ";", comments included, which is why the comment rows carry one and why
// "[A,]; abc" passes with its tail ignored. The counts also show when a record is added: "x, y;"
// has too few fields yet leaves 2 items, so the line's record exists before its fields are
// complete, while text after a quoted field fails with 1 item, before that record is added.
TEST(InstallScript, StatementTable) {
  const StatementCase cases[] = {
      {"// a comment, with [ delimiters ] {};", true, 0, 0, 0},
      {"// VOX Version: 2.1.0.17;", true, 0, 0, 0},
      {"Source=\"disk1\";", true, 0, 0, 0},
      {"[Core, \"The core\", PCT];", true, 1, 0, 0},
      {"[Core, \"d\"]; a.dll, b.dll, 10, PC;", true, 2, 0, 0},
      {"{Group, T}; \"$HKLM$\", \"Software\\x\", \"v\", 0, \"data\", 1;", true, 0, 2, 0},
      {"[Tokens]; $Title$=\"Orbi\";", true, 0, 0, 1},
      {"[settings]; $Title$=\"Orbi\"; \"Other\";", true, 0, 0, 1},
      {"[A,]; [B,];", true, 2, 0, 0},
      {"[A,]; x, , 1200, P, C, T;", true, 2, 0, 0},
      {"[A,]; x, y, 1 // trailing comment;", true, 2, 0, 0},
      {"[A,]; x, y, 1,;", true, 2, 0, 0},
      // Syntax errors: the lists keep what came before.
      {"[A,]; abc", true, 1, 0, 0},  // unfinished last statement ignored
      {"[A,]; x, y;", false, 2, 0, 0},               // too few fields
      {"[A,]; x, y, \"12\";", false, 2, 0, 0},       // quoted size
      {"[A,]; \"x\" y, 1, 2;", false, 1, 0, 0},      // text after a quoted field
      {"Source =\"x\";", false, 0, 0, 0},            // blank before "="
      {"Title=\"x\";", false, 0, 0, 0},              // "=" outside the token section
      {"[A,]; x, y=1, 2;", false, 2, 0, 0},          // "=" in a file line
      {"{};", false, 0, 0, 0},                       // "}" without text
      {"{G,};", false, 0, 1, 0},
      {"[A,]; x, y, 1 / z;", false, 2, 0, 0},        // single slash
      {"[A,]; x, y, -5;", false, 2, 0, 0},           // negative size
      {"[A,]; x, y, 99999999999;", false, 2, 0, 0},  // size out of range
      {"{G}; \"a\", \"b\", \"c\", \"0\", \"d\", 1;", false, 0, 2, 0},  // quoted field 3
      {"{G}; \"a\", \"b\", \"c\", 0, \"d\";", false, 0, 2, 0},       // five fields
      {"[Name];", false, 0, 0, 0},
      {"[A,]; x, y, 1; [B];", true, 2, 0, 0},        // names the last item as a header                   // bracketed name before any item
      {"[Tokens]; \"v\";", false, 0, 0, 0},          // value before any token
      {"[A,]; x, y, 1}", true, 1, 0, 0},
      {"[A,]; x, y, 1};", false, 2, 0, 0},            // forbidden delimiter
      {"[Tokens]; $A$=\"$B$\"; $B$=\"x$A$\";", false, 0, 0, 2},  // cycle
      {"[A, \"d\"; x, y, 1;", false, 1, 0, 0},        // unclosed header
      {"[Tokens]; $InstallDir$=\"$SYSTEMDIR$\\x\";", false, 0, 0, 1},  // cycle through a built-in
  };
  for (const auto& c : cases) {
    // A new object for each row, so the counts belong to this text alone.
    CInstallScript s;
    EXPECT_EQ(Parse(s, c.text), c.ok) << c.text << " / " << s.Error();
    EXPECT_EQ(s.Items().size(), c.items) << c.text;
    EXPECT_EQ(s.Entries().size(), c.entries) << c.text;
    EXPECT_EQ(s.Tokens().size(), c.tokens) << c.text;
  }
}

// Source and Dest are prefixes that stay in force until they are set again. "!reg.dll, , 1200"
// therefore gets the name cab\disk1\reg.dll, and its empty second field takes the file name
// without the source prefix, giving $InstallDir$\reg.dll. A backslash does not escape a quote in a
// script, so "cab\disk1\" is a complete quoted value.
TEST(InstallScript, FieldsPrefixesAndInheritedFlags) {
  CInstallScript s;
  ASSERT_TRUE(Parse(s,
                    "Source=\"cab\\disk1\\\"; Dest=\"$InstallDir$\\\";\n"
                    "[Core, \"Core files\", PA];\n"
                    "!reg.dll, , 1200, P, C, T;\n"
                    "Source=\"\";\n"
                    "plain, other, 3 // note;\n"
                    "[Menu,];\n"
                    "*menu.desktop, \"Menu, entry\", +7, X;\n"
                    "{Keys, S};\n"
                    "\"$hkcu$\", \"Software\\Orbi\", \"Count\", 1, \"5\", 0, R;\n"
                    "\"orbi.ini\", \"Main\", \"Key\", 0, \"v\", 1;\n"))
      << s.Error();
  const auto& it = s.Items();
  ASSERT_EQ(it.size(), 5u);
  EXPECT_EQ(it[0].name, "Core");
  EXPECT_EQ(it[0].text, "Core files");
  // The letters P and A on the header are inherited by the lines below it: reg.dll adds C and T to
  // them, and plain, with no letters of its own, ends up with just those two.
  EXPECT_EQ(it[0].flags, flag::kItem | flag::kHeader | flag::kPersonal | flag::kAlways);
  EXPECT_EQ(it[1].name, "cab\\disk1\\reg.dll");
  EXPECT_EQ(it[1].text, "$InstallDir$\\reg.dll");
  EXPECT_EQ(it[1].size, 1200);
  EXPECT_EQ(it[1].flags, flag::kItem | flag::kRegister | flag::kPersonal | flag::kCompact | flag::kFull |
                             flag::kAlways);
  // Source="" cleared the source prefix before this line, but Dest was not touched, so only the
  // destination still carries one.
  EXPECT_EQ(it[2].name, "plain");
  EXPECT_EQ(it[2].text, "$InstallDir$\\other");
  EXPECT_EQ(it[2].flags, flag::kItem | flag::kPersonal | flag::kAlways);
  EXPECT_EQ(it[4].name, "menu.desktop");
  // The comma is part of the name here because the field is quoted. The size "+7" on the same line
  // is accepted and read as 7.
  EXPECT_EQ(it[4].text, "$InstallDir$\\Menu, entry");
  EXPECT_EQ(it[4].size, 7);
  EXPECT_EQ(it[4].flags, flag::kItem | flag::kShortcut | flag::kFolder);
  const auto& e = s.Entries();
  ASSERT_EQ(e.size(), 3u);
  // A group header keeps its name in text[2], the field that holds the value name in ordinary
  // entries.
  EXPECT_EQ(e[0].text[2], "Keys");
  EXPECT_EQ(e[0].flags, flag::kEntry | flag::kHeader | flag::kShared);
  // The root is recognised in lower case too, as "$hkcu$" shows.
  EXPECT_EQ(e[1].root, RegistryRoot::CurrentUser);
  EXPECT_EQ(e[1].text[1], "Software\\Orbi");
  EXPECT_EQ(e[1].text[3], "5");
  // The fields after the data are 0 and R: the 0 sets kRemove and the letter R sets kRecursive.
  // kNumberValue comes from the 1 in the fourth field and kShared from the S of the group header.
  EXPECT_EQ(e[1].flags, flag::kEntry | flag::kNumberValue | flag::kRemove | flag::kRecursive | flag::kShared);
  // A first field that names no registry root makes the entry an INI value. It is then a file
  // path, so the Dest prefix is put in front of it.
  EXPECT_EQ(e[2].root, RegistryRoot::None);
  EXPECT_EQ(e[2].text[0], "$InstallDir$\\orbi.ini");
  EXPECT_EQ(e[2].flags, flag::kEntry | flag::kIniValue | flag::kShared);
}

// Joins the item names with single blanks, so a whole item order can be compared as one string
// such as "A a1 C c1".
std::string Names(const CInstallScript& s) {
  std::string out;
  for (const auto& it : s.Items()) out += (out.empty() ? "" : " ") + it.name;
  return out;
}

// Letter case matters for some letters: t, a and z give the same bits as T, A and Z, while c and p
// have bits of their own above bit 31, apart from C and P. K and Q set nothing and are no error.
TEST(InstallScript, FlagLetters) {
  const struct {
    char letter;
    std::uint64_t bits;
  } table[] = {{'T', 0x1}, {'C', 0x2}, {'P', 0x4}, {'A', 0x8}, {'S', 0x10}, {'H', 0x100}, {'M', 0x200},
               {'I', 0x800}, {'D', 0x10000}, {'V', 0x40000}, {'X', 0x80000}, {'Z', 0x100000},
               {'R', 0x200000}, {'U', 0x1000000}, {'E', 0x2000000}, {'N', 0x4000000}, {'F', 0x8000000},
               {'9', 0x1ull << 32}, {'0', 0x2ull << 32}, {'c', 0x4ull << 32}, {'p', 0x8ull << 32},
               {'k', 0x10ull << 32}, {'K', 0}, {'t', 0x1}, {'a', 0x8}, {'z', 0x100000}, {'Q', 0}};
  for (const auto& row : table) {
    std::uint64_t f = 0;
    ApplyFlagLetters(std::string(1, row.letter), f);
    EXPECT_EQ(f, row.bits) << row.letter;
  }
  // The reader's marks.
  CInstallScript s;
  ASSERT_TRUE(Parse(s, "[O,]; !a, b, 1; *c, d, 1; e, f, 1; {G}; \"x.ini\", \"s\", \"k\", 1, \"d\", 1;"))
      << s.Error();
  // O keeps just its own bits: the marks "!" and "*" belong to the lines they stand on.
  EXPECT_EQ(s.Items()[0].flags, flag::kItem | flag::kHeader);
  // The run from the item before the first shortcut to the last one went to the end.
  EXPECT_EQ(Names(s), "O e a c");
  // As read, the order is O a c e. The run a c starts at the item before the shortcut c and moves
  // behind e, so a is now at index 2 and c at index 3.
  EXPECT_EQ(s.Items()[2].flags, flag::kItem | flag::kRegister);
  EXPECT_EQ(s.Items()[3].flags, flag::kItem | flag::kShortcut);
  EXPECT_EQ(s.Entries()[1].flags, flag::kEntry | flag::kIniValue | flag::kNumberValue);
  // A bracketed name makes the last file line a header: it keeps no size and no marks.
  CInstallScript h;
  // The line "*a, b, 5, Z" is turned into the header Named: the size 5 becomes 0 and the shortcut
  // mark goes, but the Z stays as kPacked.
  ASSERT_TRUE(Parse(h, "[O,]; *a, b, 5, Z; [Named];")) << h.Error();
  ASSERT_EQ(h.Items().size(), 2u);
  EXPECT_EQ(h.Items()[1].name, "Named");
  EXPECT_EQ(h.Items()[1].size, 0);
  EXPECT_EQ(h.Items()[1].flags, flag::kItem | flag::kHeader | flag::kPacked);
  // Renaming a header that is one already: its lines still are file lines.
  CInstallScript r;
  ASSERT_TRUE(Parse(r, "[O, P]; [Renamed]; x, y, 1;")) << r.Error();
  ASSERT_EQ(r.Items().size(), 2u);
  EXPECT_EQ(r.Items()[0].name, "Renamed");
  // The P given to the header under its old name is still inherited after the renaming, so x
  // carries kPersonal, and it is a file line without kHeader.
  EXPECT_EQ(r.Items()[1].flags, flag::kItem | flag::kPersonal);
}

// The reordering happens inside the parse, so Names shows the final order directly. An option is a
// header with the lines under it, and the two move together unless the Z stands on the header
// itself. The disc rows start from either order and end the same way, with MEDIA_CD1 before
// MEDIA_CD2 and both behind the plain option E.
TEST(InstallScript, ReorderItems) {
  const struct {
    const char* text;
    const char* order;
  } cases[] = {
      // Z on an option's lines: the option, header first, goes to the front.
      {"[A,]; a1, x, 1; [B,]; b1, x, 1, Z; b2, x, 1, Z; [C,]; c1, x, 1;", "B b1 b2 A a1 C c1"},
      {"[A,]; a1, x, 1; [B,]; b1, x, 1; [C,]; c1, x, 1, Z;", "C c1 A a1 B b1"},
      // Z on the header: the item before it moves too.
      {"[A,]; a1, x, 1; [B, Z]; b1, x, 1; [C,]; c1, x, 1;", "a1 B b1 A C c1"},
      // A shortcut option goes to the end.
      {"[A,]; a1, x, 1; [S,]; *s1, x, 1; *s2, x, 1; [C,]; c1, x, 1;", "A a1 C c1 S s1 s2"},
      // Two other-disc options around the anchor (the last plain option).
      {"[A,]; a1, x, 1; [D2,]; MEDIA_CD2\\f, x, 1; [D1,]; MEDIA_CD1\\f, x, 1; [E,]; e1, x, 1;",
       "A a1 E e1 D1 MEDIA_CD1\\f D2 MEDIA_CD2\\f"},
      {"[A,]; a1, x, 1; [D1,]; MEDIA_CD1\\f, x, 1; [D2,]; MEDIA_CD2\\f, x, 1; [E,]; e1, x, 1;",
       "A a1 E e1 D1 MEDIA_CD1\\f D2 MEDIA_CD2\\f"},
      {"[A,]; a1, x, 1; [D2,]; MEDIA_CD2\\f, x, 1; [E,]; MEDIA_CD1\\e, x, 1;",
       "A a1 E MEDIA_CD1\\e D2 MEDIA_CD2\\f"},
  };
  for (const auto& c : cases) {
    CInstallScript s;
    ASSERT_TRUE(Parse(s, c.text)) << c.text << s.Error();
    EXPECT_EQ(Names(s), c.order) << c.text;
  }
}

// A scrambled script starts with the byte 4, then the key, and after that each text byte is stored
// XORed with the key.
TEST(InstallScript, ScrambledTextAndZeroBytes) {
  std::string plain = "// VOX Version: 1.2.3.40000;\n[A, \"d\"]; a1, x, 5;";
  std::string scrambled = "\x04\x3b";
  for (char c : plain) scrambled += static_cast<char>(c ^ 0x3b);
  CInstallScript s;
  ASSERT_TRUE(Parse(s, scrambled)) << s.Error();
  EXPECT_EQ(s.Key(), 0x3b);
  EXPECT_EQ(Names(s), "A a1");
  // The version packs four 16-bit parts with the first in the highest bits. The last part, 40000,
  // is above 32767, so a signed 16-bit reading of it would come out negative and spoil the upper
  // parts.
  EXPECT_EQ(s.Version(), (1ull << 48) | (2ull << 32) | (3ull << 16) | 40000);
  // A text byte equal to the key is a zero byte only in the stored form.
  std::string withKey = "\x04;";  // key is ';' itself
  // Each ";" of the text is stored as ';' ^ ';', which is 0, so the reader has to unscramble a
  // byte before it can judge it to be a zero byte.
  for (char c : std::string("[A,]; a1, x, 1;")) withKey += static_cast<char>(c ^ ';');
  CInstallScript k;
  ASSERT_TRUE(Parse(k, withKey)) << k.Error();
  EXPECT_EQ(Names(k), "A a1");
  // A zero byte in the text is an error.
  CInstallScript z;
  // The length is given explicitly because the constructor would otherwise stop at the zero byte:
  // 15 characters before it, the zero itself and 9 after it make 25.
  EXPECT_FALSE(Parse(z, std::string("[A,]; a1, x, 1;\0 b, c, 2;", 25)));
  // The statement completed before the zero byte is kept, as with other errors, and the line b
  // behind it is not read.
  EXPECT_EQ(Names(z), "A a1");
}

TEST(InstallScript, LongStatementsAreReadWhole) {
  // The name alone is 5000 characters, so a reader that cut statements at a fixed smaller buffer
  // would return a shorter name or lose the line that follows.
  std::string name(5000, 'n');
  CInstallScript s;
  ASSERT_TRUE(Parse(s, "[A,]; " + name + ", x, 1; b, y, 2;")) << s.Error();
  ASSERT_EQ(s.Items().size(), 3u);
  EXPECT_EQ(s.Items()[1].name, name);
}

// Every parse of a mutated script ends; every one that succeeds writes a log that reads
// back with the same records (or the log is refused).
TEST(InstallScript, RandomMutationsEndAndLogsReadBack) {
  const std::string seed =
      "// VOX Version: 2.1.0.17;\nSource=\"cab\\\"; Dest=\"$InstallDir$\\\";\n[Core, \"Core\", PCT];\n"
      "!a.dll, , 1200, PCT; *m.desktop, \"m\", 1, A; x, y, 3 // c;\n[Packed, Z]; p1, p1, 4, Z; p2, , 5;\n"
      "[Disc2,]; MEDIA_CD2\\f, f, 6, V; [Last, \"l\", T]; l1, \"l, 1\", 7, HD;\n{Keys, S};\n"
      "\"$HKCU$\", \"Software\\Orbi\", \"v\", 1, \"5\", 0, R;\n\"o.ini\", \"s\", \"k\", 0, \"d\", 1, E;\n"
      "[Tokens]; $InstallDir$=\"$HOME$\\o\"; $T$=\"%$InstallDir$\"; \"again\";\n";
  {
    CInstallScript s;
    ASSERT_TRUE(s.ParseText(seed)) << s.Error();
    bool written = false;
    // An empty result means no fault. Because a refused log counts as no fault too, written is
    // needed to tell that the seed really was logged and read back.
    EXPECT_EQ(testing::LogRoundTripFault(s, false, &written), "");
    EXPECT_TRUE(written) << s.Error();
  }
  // The fixed seed makes a run repeatable: mt19937 gives the same sequence with each standard
  // library, so a failing round number can be reproduced.
  std::mt19937 rng(93);
  const int rounds = 10000;
  int logsWritten = 0;
  for (int r = 0; r < rounds; ++r) {
    std::string t = seed;
    int edits = 1 + static_cast<int>(rng() % 4);
    // The check for an empty text protects the next line, where a size of 0 would make the
    // remainder a division by zero. Deletions can shorten the text before the next edit.
    for (int e = 0; e < edits && !t.empty(); ++e) {
      std::size_t at = rng() % t.size();
      switch (rng() % 3) {
        // The three edits flip one bit, insert one arbitrary byte or delete up to 8 bytes. erase
        // stops at the end of the text by itself, so a count reaching past it is allowed.
        case 0: t[at] = static_cast<char>(t[at] ^ (1u << (rng() % 8))); break;
        case 1: t.insert(at, 1, static_cast<char>(rng() % 256)); break;
        default: t.erase(at, 1 + rng() % 8); break;
      }
    }
    CInstallScript s;
    // A rejected text is a valid outcome. What matters for it is that the parse returned at all.
    if (!s.ParseText(t)) continue;
    bool written = false;
    const std::string fault = testing::LogRoundTripFault(s, false, &written);
    ASSERT_EQ(fault, "") << "round " << r << ":\n" << t;
    logsWritten += written;
  }
  // The rounds reached the writer, not only the reader's errors.
  EXPECT_GT(logsWritten, 0);
}

// Sets environment variables for the life of the object.
class ScopedEnv {
 public:
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // The old value is copied into a string before the variable changes, since the pointer from
    // getenv may not survive setenv or unsetenv.
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A lookup tries the script's own tokens, the built-in names and the environment. The variables
// that decide the built-ins are set or cleared first, so the results do not depend on the account
// running the test: with XDG_CONFIG_HOME cleared, AUTOSTART falls back to .config under HOME,
// while STARTDIR follows the XDG_DATA_HOME given here.
TEST(ScriptTokens, LookupAndLinuxBuiltIns) {
  ScopedEnv env;
  env.Set("HOME", "/home/ann");
  env.Set("XDG_DATA_HOME", "/home/ann/data");
  env.Set("XDG_CONFIG_HOME", nullptr);
  env.Set("ProgramFiles", nullptr);
  env.Set("ORBI_TEST_VAR", "/opt/x");
  env.Set("ORBI_TEST_BAD", "/opt/a;b");
  CInstallScript s;
  ASSERT_TRUE(Parse(s, "[Tokens]; $InstallDirectory$=\"\\opt\\orbi\"; $Empty$=\"\"; $Name $=\"n\";")) << s.Error();
  const struct {
    const char* name;
    bool found;
    std::string value;
  } cases[] = {
      {"InstallDir", true, "\\opt\\orbi"},  // substring of the first token's name
      {"Empty", true, ""},
      {"Name", true, "n"},                  // the blank before "=" stays in the name
      {"32SYSTEMDIR", true, "\\opt\\orbi"},  // the program directory, no "32"
      {"SYSTEMDIR", true, "\\opt\\orbi"},
      {"STARTDIR", true, "\\home\\ann\\data\\applications"},
      {"PROGSTART", true, "\\home\\ann\\data\\applications"},
      {"AUTOSTART", true, "\\home\\ann\\.config\\autostart"},
      {"WINDIR", true, ToScriptPath(WindowsDirectory())},
      {"ProgramFiles", true, "\\home\\ann\\.local\\lib"},
      {"ORBI_TEST_VAR", true, "\\opt\\x"},
      {"ORBI_TEST_BAD", false, "ORBI_TEST_BAD"},  // refused: ";" cannot enter a log
      {"NoSuchThing", false, "NoSuchThing"},
  };
  for (const auto& c : cases) {
    std::string v;
    // A failed lookup still writes to v: it gets the bare name, as the last two rows expect.
    EXPECT_EQ(s.GetToken(c.name, v), c.found) << c.name;
    EXPECT_EQ(v, c.value) << c.name;
  }
  CInstallScript bare;
  std::string v;
  // Without an install directory token in the script, SYSTEMDIR falls back to a folder under HOME.
  // In the table above, the same name gave \opt\orbi.
  ASSERT_TRUE(bare.GetToken("SYSTEMDIR", v));
  EXPECT_EQ(v, "\\home\\ann\\.local\\lib\\orbi");
  EXPECT_FALSE(bare.GetToken("PROGDIR", v));
  // PROGDIR is unknown until the script's path has been given. It is then that path without the
  // file name.
  bare.SetProgramDirFromScript("\\media\\disc\\Install.Vox");
  ASSERT_TRUE(bare.GetToken("PROGDIR", v));
  EXPECT_EQ(v, "\\media\\disc");

  // Both strings live outside the block so that the folder's path is still at hand after the
  // script object has been destroyed.
  std::string temp, host;
  {
    CInstallScript t;
    ASSERT_TRUE(t.GetToken("TEMPDIR", temp));
    // The value ends with a backslash, so a file name can be appended directly.
    ASSERT_EQ(temp.back(), '\\');
    ASSERT_TRUE(ToHostPath(temp, host));
    struct stat st {};
    ASSERT_EQ(::stat(host.c_str(), &st), 0);
    // The folder is open to its owner alone, with no access for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::string again;
    t.GetToken("TEMPDIR", again);
    EXPECT_EQ(again, temp);  // one folder per run
  }
  struct stat st {};
  EXPECT_NE(::stat(host.c_str(), &st), 0);  // removed with the script
}

TEST(ScriptTokens, ValuesExpansionAndCollapse) {
  // This object has to live until the lookup of $File$ below, because its destructor deletes the
  // file that the token names.
  ScriptFile content("\\opt\\from-file", "value.txt");
  ScopedEnv env;
  env.Set("HOME", "/home/ann");
  CInstallScript s;
  // $Self$ refers to itself behind a "%" and the script still parses, whereas plain references
  // that form a ring are rejected, as StatementTable shows.
  ASSERT_TRUE(Parse(s, "[Tokens]; $Base$=\"\\x\\Orbs\"; $Now$=\"%%$Base$\\now\"; $Later$=\"$Base$\\later\";"
                       " $File$=\"!" + ToScriptPath(content.path()) + "\"; $Self$=\"%$Self$\";"))
      << s.Error();
  EXPECT_EQ(s.Tokens()[1].value, "\\x\\Orbs\\now");    // "%" expanded at once
  EXPECT_EQ(s.Tokens()[2].value, "$Base$\\later");     // expanded where used
  std::string v;
  ASSERT_TRUE(s.GetToken("File", v));
  EXPECT_EQ(v, "\\opt\\from-file");                     // "!" names the file holding the value
  std::string t = "$Later$\\a";
  EXPECT_TRUE(s.ExpandTokens(t));
  // Expansion goes on into the values it inserts: $Later$\a becomes $Base$\later\a and then
  // \x\Orbs\later\a.
  EXPECT_EQ(t, "\\x\\Orbs\\later\\a");
  t = "$Missing$\\a";
  s.ExpandTokens(t);
  // An unknown reference is replaced by its bare name, so the dollar signs are gone and the text
  // can no longer be expanded later.
  EXPECT_EQ(t, "Missing\\a");

  // Collapse matches exactly, on whole components, outside references.
  const struct {
    const char* in;
    const char* out;
  } collapse[] = {
      {"\\x\\Orbs\\a", "$Base$\\a"},
      {"\\x\\orbs\\a", "\\x\\orbs\\a"},
      {"\\x\\OrbsOld", "\\x\\OrbsOld"},
      {"\\y\\x\\Orbs", "\\y\\x\\Orbs"},
      {"\"\\x\\Orbs\\p\" -a", "\"$Base$\\p\" -a"},
      // A path after a switch's ':' (the uninstall command's log) collapses too.
      {"\\x\\Orbs\\setup /REMOVE /VOX:\\x\\Orbs\\a.VOX", "$Base$\\setup /REMOVE /VOX:$Base$\\a.VOX"},
  };
  for (const auto& c : collapse) {
    std::string x = c.in;
    s.CollapseTokens(x);
    EXPECT_EQ(x, c.out) << c.in;
  }
  // A token that refers to itself (set past the reader's check) expands a bounded number
  // of times.
  CInstallScript loop;
  // Each replacement of $L$ puts two references in its place, so full rounds give 1, 2, 4, 8
  // references and so on. Without a limit the text would grow until memory ran out; the test
  // accepts at most 64 KiB.
  const std::string twice = "$L$$L$";
  loop.SetToken("L", &twice);
  std::string l = "$L$";
  EXPECT_TRUE(loop.ExpandTokens(l));
  EXPECT_LE(l.size(), 64u * 1024);
  // A value found inside its own reference ends.
  CInstallScript a;
  // The reference $A$ contains the value "A" again. If collapsing searched inside the text it had
  // just inserted, it would wrap the same letter over and over.
  const std::string self = "A";
  a.SetToken("A", &self);
  std::string y = "A\\b";
  a.CollapseTokens(y);
  EXPECT_EQ(y, "$A$\\b");

  // Expand then collapse of a path under the script's folder gives the reference back.
  CInstallScript p;
  p.SetProgramDirFromScript("\\media\\disc\\Install.Vox");
  std::string ref = "$PROGDIR$\\cab\\data1.cab";
  std::string path = ref;
  // The result must name an existing reference exactly, since logs store the collapsed form and a
  // later run expands it again.
  ASSERT_TRUE(p.ExpandTokens(path));
  EXPECT_EQ(path, "\\media\\disc\\cab\\data1.cab");
  ASSERT_TRUE(p.CollapseTokens(path));
  EXPECT_EQ(path, ref);
}

// A "!" token's file is read only when it is a regular file of at most 1 MiB: a device
// or a pipe would never end the read, and an endless one would take all memory.
TEST(ScriptTokens, AFileValueIsReadOnlyFromABoundedRegularFile) {
  char folder[] = "/tmp/setup-text-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string dir = folder;
  // Nothing ever opens this pipe for writing, so an ordinary blocking open for reading would hang
  // the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0600), 0);
  // One byte above the limit, while fits.txt is exactly 1 MiB: together they show that the limit
  // itself is still accepted.
  std::ofstream(dir + "/big.txt") << std::string(1024 * 1024 + 1, 'x');
  std::ofstream(dir + "/fits.txt") << std::string(1024 * 1024, 'y');
  const struct {
    std::string path;
    std::size_t size;
  } cases[] = {{"/dev/zero", 0}, {dir + "/pipe", 0}, {dir + "/big.txt", 0}, {dir + "/fits.txt", 1024 * 1024}};
  for (const auto& c : cases) {
    CInstallScript s;
    // A file that is refused is no syntax error. The script parses and the token's value is merely
    // empty.
    ASSERT_TRUE(Parse(s, "[Tokens]; $File$=\"!" + std::string(ToScriptPath(c.path)) + "\";")) << s.Error();
    std::string v;
    s.GetToken("File", v);
    EXPECT_EQ(v.size(), c.size) << c.path;
  }
  std::filesystem::remove_all(dir);
}

// Empty components and ".." are refused, so a script path cannot climb out of the folder it is
// joined to. A trailing backslash is kept as "/", and a refused path leaves the output empty.
TEST(ScriptTokens, HostPaths) {
  const struct {
    const char* script;
    bool ok;
    const char* host;
  } cases[] = {
      {"\\home\\ann\\a.dll", true, "/home/ann/a.dll"},
      {"\\tmp\\run\\", true, "/tmp/run/"},
      {"rel\\x", true, "rel/x"},
      {"C:\\Windows", false, ""},
      {"\\a\\\\b", false, ""},
      {"\\a\\..\\b", false, ""},
      {"..", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    std::string h;
    EXPECT_EQ(ToHostPath(c.script, h), c.ok) << c.script;
    EXPECT_EQ(h, c.host) << c.script;
  }
  std::string h;
  // The explicit length 4 carries the zero byte into the view. As a host path the text would end
  // there and name a different file, \a.
  EXPECT_FALSE(ToHostPath(std::string_view("\\a\0b", 4), h));
  EXPECT_EQ(ToScriptPath("/a/b"), "\\a\\b");
  // These characters cannot be carried by a script path: a backslash would turn into a separator,
  // and the others have a meaning in the script's syntax or break its lines. The answer is an
  // empty string.
  for (const char* bad : {"/a\\b", "/a\"b", "/a;b", "/a$b", "/a\nb"}) EXPECT_EQ(ToScriptPath(bad), "") << bad;
}

// Binary mode returns the bytes untouched, which the comparisons of \r\n line ends and of
// scrambled logs with zero bytes rely on.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Used to show that a write leaves no temporary file behind. Folders inside dir would count as one
// each, without their contents.
std::size_t FilesIn(const std::string& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// A line of the default banner: the text padded with blanks to 81 characters, then ";".
std::string Padded81(const std::string& text) { return text + std::string(81 - text.size(), ' ') + ";"; }

// Items by index: 0 Core, 1 orbi.so, 2 reg.so, 3 Menu, 4 the shortcut. Entries: 0 Keys, 1 Count, 2
// the INI value. MarkInstalled and the log tests below use these positions, so lines may not be
// added or moved without changing them.
const char kSmallScript[] =
    "// VOX Version: 2.1.40000.17;\n"
    "Dest=\"$InstallDir$\\\";\n"
    "[Core, \"Core files\", TC];\n"
    "orbi.so, , 1200, A;\n"
    "!reg.so, , 10, V;\n"
    "Dest=\"\";\n"
    "[Menu,];\n"
    "*$InstallDir$\\Orbihost, $PROGSTART$\\Orbi, 0;\n"
    "{Keys, S};\n"
    "\"$HKCU$\", \"Software\\Orbi\", \"Count\", 1, \"5\", 1;\n"
    "\"orbi.ini\", \"Main\", \"Key\", 0, \"v\", 0;\n"
    "[Tokens];\n"
    "$InstallDir$=\"\\opt\\orbi\";\n"
    "$Title$=\"Orbi\";\n";

// The small script after an install of the full type: the first file and the shortcut
// done, the second file failed, both entries done (the INI value removed).
void MarkInstalled(CInstallScript& s) {
  s.ApplySetupType(SetupType::Full);
  s.Items()[1].flags |= flag::kDone;
  s.Items()[2].flags |= flag::kFailed;
  s.Items()[4].flags |= flag::kDone;
  s.Entries()[1].flags |= flag::kDone;
  s.Entries()[2].flags |= flag::kDone;
}

// Sets TZ and calls tzset so that the C library takes it up, which makes the date in the default
// banner the same on each machine.
class TimeZoneUtc {
 public:
  TimeZoneUtc() {
    env_.Set("TZ", "UTC");
    ::tzset();
  }
  ~TimeZoneUtc() { ::tzset(); }

 private:
  ScopedEnv env_;
};

// Every banner line ends with ";" because that is what closes a comment statement. The first rule
// has two slashes more than the others, and the last line has no line end, which the caller adds.
TEST(InstallLog, DefaultBannerText) {
  TimeZoneUtc utc;
  const std::string rule(81, '/');
  const std::string expected = "//" + rule + ";\r\n"
                               "// Install.VOX - automatically created at installation;\r\n" +
                               rule + ";\r\n" + Padded81("// This file was generated on") + "\r\n" +
                               "// Tuesday, November 14, 2023 -- 22:13:20;\r\n" + rule + ";\r\n" +
                               Padded81("// DO NOT MODIFY THIS FILE") + "\r\n" +
                               Padded81("// custom installation information and uninstall data may be lost") +
                               "\r\n" + rule + ";";
  EXPECT_EQ(CInstallScript::DefaultBanner("Install.VOX", 1700000000), expected);
}

// The log has no Dest lines: the prefix is worked into each destination, so orbi.so is written as
// $InstallDir$\orbi.so. Inherited letters are repeated on the lines, setup types first and the
// rest after a second comma, as in "1200, TC, AI". The shortcut option Menu comes after the
// registry groups, and the tokens come last under [Settings].
TEST(InstallLog, WrittenLogTextAndReadBack) {
  TimeZoneUtc utc;
  ScriptFile f(kSmallScript);
  CInstallScript s;
  ASSERT_TRUE(s.ParseFile(f.path())) << s.Error();
  MarkInstalled(s);
  // The banner contains the current time, so the clock is fixed to the same second that the
  // expected text is built from.
  s.SetClock([] { return std::time_t{1700000000}; });
  const std::string log = f.dir() + "/Orbi.VOX";
  ASSERT_TRUE(s.WriteLog(ToScriptPath(log))) << s.Error();

  const std::string expected =
      CInstallScript::DefaultBanner("Orbi.VOX", 1700000000) + "\r\n" +
      "// VOX Version: 2.1.40000.17;\r\n"
      "\r\n"
      "\r\n[Core, \"Core files\", TC];\r\n"
      "orbi.so, $InstallDir$\\orbi.so, 1200, TC, AI;\r\n"
      "!reg.so, $InstallDir$\\reg.so, 10, TC, V;\r\n"
      "\r\n{Keys, S};\r\n"
      "\"$HKCU$\", \"Software\\Orbi\", \"Count\", 1, \"5\", 1, SI;\r\n"
      "\"orbi.ini\", \"Main\", \"Key\", 0, \"v\", 0, SI;\r\n"
      "\r\n[Menu, ];\r\n"
      "*$InstallDir$\\Orbihost, $PROGSTART$\\Orbi, 0, I;\r\n"
      "\r\n[Settings];\r\n"
      "$InstallDir$=\"\\opt\\orbi\";\r\n"
      "$Title$=\"Orbi\";\r\n";
  EXPECT_EQ(ReadBytes(log), expected);

  CInstallScript back;
  ASSERT_TRUE(back.ParseFile(log)) << back.Error();
  // Parts 2.1.40000.17 sit at bits 48, 32, 16 and 0.
  EXPECT_EQ(back.Version(), (2ull << 48) | (1ull << 32) | (40000ull << 16) | 17);
  const struct {
    const char* name;
    const char* text;
    std::int32_t size;
    std::uint64_t flags;
  } items[] = {
      {"Core", "Core files", 0, flag::kItem | flag::kHeader | flag::kFull | flag::kCompact},
      {"orbi.so", "$InstallDir$\\orbi.so", 1200,
       flag::kItem | flag::kFull | flag::kCompact | flag::kAlways | flag::kInstalled},
      {"reg.so", "$InstallDir$\\reg.so", 10,
       flag::kItem | flag::kRegister | flag::kFull | flag::kCompact | flag::kVersion},
      {"Menu", "", 0, flag::kItem | flag::kHeader},
      {"$InstallDir$\\Orbihost", "$PROGSTART$\\Orbi", 0, flag::kItem | flag::kShortcut | flag::kInstalled},
  };
  // The loop below indexes both lists, so a wrong count has to stop the test here.
  ASSERT_EQ(back.Items().size(), std::size(items));
  for (std::size_t i = 0; i < std::size(items); ++i) {
    EXPECT_EQ(back.Items()[i].name, items[i].name) << i;
    EXPECT_EQ(back.Items()[i].text, items[i].text) << i;
    EXPECT_EQ(back.Items()[i].size, items[i].size) << i;
    EXPECT_EQ(back.Items()[i].flags, items[i].flags) << i;
  }
  ASSERT_EQ(back.Entries().size(), 3u);
  EXPECT_EQ(back.Entries()[0].flags, flag::kEntry | flag::kHeader | flag::kShared);
  EXPECT_EQ(back.Entries()[1].root, RegistryRoot::CurrentUser);
  EXPECT_EQ(back.Entries()[1].flags, flag::kEntry | flag::kNumberValue | flag::kShared | flag::kInstalled);
  EXPECT_EQ(back.Entries()[2].text[0], "orbi.ini");
  // kRemove comes back from the 0 in the sixth field, not from a letter: the line was written with
  // SI and no D.
  EXPECT_EQ(back.Entries()[2].flags,
            flag::kEntry | flag::kIniValue | flag::kRemove | flag::kShared | flag::kInstalled);
  ASSERT_EQ(back.Tokens().size(), 2u);
  EXPECT_EQ(back.Tokens()[0].value, "\\opt\\orbi");  // not collapsed into its own "SYSTEMDIR"

  // The listing of the installation-state page.
  EXPECT_EQ(back.DescribeScript(),
            "\r\nFile Settings\r\n"
            "[Core : Core files] -- \r\n"
            "\t$InstallDir$\\orbi.so, orbi.so, I\r\n"
            "\t$InstallDir$\\reg.so, reg.so, !\r\n"
            "[Menu : ] -- \r\n"
            "\t$PROGSTART$\\Orbi, $InstallDir$\\Orbihost, I*\r\n"
            "\r\nRegisty Settings\r\n"
            "[Keys] -- \r\n"
            "\t$HKCU$, Software\\Orbi, Count, 5, I\r\n"
            "\torbi.ini, Main, Key, v, ID\r\n"
            "\r\nToken Settings\r\n"
            "\tInstallDir, /opt/orbi\r\n"
            "\tTitle, Orbi\r\n");

  // A log written from a log reads back the same again.
  EXPECT_EQ(testing::LogRoundTripFault(back, true), "");
}

// The path \opt\orbi\a.so collapses to $InstallDir$\a.so. The neighbour \opt\orbiOld\b.so shares
// just the leading letters and is there to tempt a match in the middle of a component.
TEST(InstallLog, CollapsesPathsAndSkipsHandledAndUseRecords) {
  ScopedEnv env;
  env.Set("HOME", "/home/ann");
  CInstallScript s;
  ASSERT_TRUE(Parse(s,
                    "[A,]; a, \\opt\\orbi\\a.so, 1; b, \\opt\\orbiOld\\b.so, 1;"
                    " {G}; \"$HKCU$\", \"k\", \"v\", 0, \"\\opt\\orbi\\c\", 1, U;"
                    " \"$HKCU$\", \"k\", \"w\", 0, \"x\", 1;"
                    " [Tokens]; $InstallDir$=\"\\opt\\orbi\";"))
      << s.Error();
  s.Items()[2].flags |= flag::kHandled;
  // Only the private folder is wanted here; the empty script inside it is not read.
  ScriptFile dir("");
  const std::string log = dir.dir() + "/Orbi.VOX";
  // The last argument leaves out handled items and entries with the U letter. Item b and the value
  // v are dropped, so 2 of 3 items and 2 of 3 entries remain, headers included.
  ASSERT_TRUE(s.WriteLog(log, nullptr, true)) << s.Error();
  CInstallScript back;
  ASSERT_TRUE(back.ParseFile(log)) << back.Error();
  ASSERT_EQ(back.Items().size(), 2u);
  EXPECT_EQ(back.Items()[1].text, "$InstallDir$\\a.so");
  ASSERT_EQ(back.Entries().size(), 2u);
  EXPECT_EQ(back.Entries()[1].text[2], "w");
  // Without skipping, the U entry is there with its data collapsed.
  ASSERT_TRUE(s.WriteLog(log)) << s.Error();
  // Parsing into an object that already holds records replaces them: the count is 3 afterwards and
  // not 5.
  ASSERT_TRUE(back.ParseFile(log)) << back.Error();
  ASSERT_EQ(back.Entries().size(), 3u);
  EXPECT_EQ(back.Entries()[1].text[3], "$InstallDir$\\c");
}

// The key travels with the script: it is taken from the scrambled input, kept in the object, and
// used again when the log is written.
TEST(InstallLog, ScrambledScriptGivesAScrambledLog) {
  // The key is a letter of the text: its stored bytes are zero.
  const char key = 'o';
  std::string scrambled = std::string("\x04") + key;
  for (char c : std::string(kSmallScript)) scrambled += static_cast<char>(c ^ key);
  ScriptFile f(scrambled);
  CInstallScript s;
  ASSERT_TRUE(s.ParseFile(f.path())) << s.Error();
  ASSERT_EQ(s.Key(), key);
  ASSERT_EQ(s.Items().size(), 5u);
  const std::string log = f.dir() + "/Orbi.VOX";
  ASSERT_TRUE(s.WriteLog(log)) << s.Error();
  CInstallScript back;
  ASSERT_TRUE(back.ParseFile(log)) << back.Error();
  EXPECT_EQ(back.Key(), key);
  EXPECT_EQ(testing::LogRoundTripFault(s, true), "");
  const std::string bytes = ReadBytes(log);
  ASSERT_GT(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], '\x04');
  EXPECT_EQ(bytes[1], key);
  // Undoing the XOR on the first stored byte gives the slash that opens the banner, so the banner
  // is scrambled as well.
  EXPECT_EQ(static_cast<char>(bytes[2] ^ key), '/');
  EXPECT_NE(bytes.find('\0'), std::string::npos);
}

// The third row has parts with the top bit set: 0xFFFF and 0x8000 must print as 65535 and 32768,
// not as -1 and -32768.
TEST(InstallLog, VersionPartsAreUnsigned) {
  const struct {
    std::uint64_t version;
    const char* line;
  } cases[] = {
      {0, "// VOX Version: 0.0.0.0;"},
      {(2ull << 48) | (1ull << 32) | 17, "// VOX Version: 2.1.0.17;"},
      {0xFFFF800000017FFFull, "// VOX Version: 65535.32768.1.32767;"},
  };
  ScriptFile f("");
  for (const auto& c : cases) {
    EXPECT_EQ(CInstallScript::FormatVersionLine(c.version), c.line);
    // An object without any records can still be logged; the banner and the version line are
    // enough for a file that reads back.
    CInstallScript s;
    s.SetVersion(c.version);
    ASSERT_TRUE(s.WriteLog(f.dir() + "/v.VOX")) << s.Error();
    CInstallScript back;
    ASSERT_TRUE(back.ParseFile(f.dir() + "/v.VOX")) << back.Error();
    EXPECT_EQ(back.Version(), c.version) << c.line;
  }
}

// The text starts with ", " so that it can be appended straight to a line, and it is empty when no
// flag has a letter. T, C and P form the first group and the other letters the second, in a fixed
// order that does not follow the bit values.
TEST(InstallLog, FlagLettersAsWritten) {
  const struct {
    std::uint64_t flags;
    const char* letters;
  } cases[] = {
      {0, ""},
      {flag::kItem | flag::kHeader | flag::kSelected, ""},
      {flag::kPersonal | flag::kFull | flag::kCompact, ", TCP"},
      {flag::kAlways, ", A"},
      {flag::kPersonal | flag::kInstalled | flag::kRemove, ", P, DI"},
      {flag::kRemove | flag::kDone, ", I"},
      {flag::kAlways | flag::kShared | flag::kHidden | flag::kUse | flag::kEditLine | flag::kMigration |
           flag::kVersion | flag::kNumbered | flag::kShortPath | flag::kPacked | flag::kFolder |
           flag::kRecursive | flag::kWin9x | flag::kNtOnly | flag::kLowerC | flag::kLowerP | flag::kLowerK,
       ", ASHUEMVNFZXR90cpk"},
      {flag::kFailed | flag::kPending | flag::kChanged | flag::kRequired | flag::kHandled, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFlagLetters(c.flags), c.letters) << std::hex << c.flags;
    // Read back, the letters give the same bits (done reads back as installed).
    std::uint64_t back = 0;
    ApplyFlagLetters(c.letters, back);
    // Cut down to the bits a log stores, less the record kinds, which the line's position and
    // syntax express instead of a letter.
    std::uint64_t want = c.flags & testing::kLoggedBits &
                         ~(flag::kItem | flag::kHeader | flag::kEntry);
    // Done takes the place of remove: kRemove with kDone is written as ", I" and reads back as
    // kInstalled alone.
    if (c.flags & flag::kDone) want = (want & ~flag::kRemove) | flag::kInstalled;
    EXPECT_EQ(back, want) << c.letters;
  }
}

// Each row spoils one field so that the written line would read back as something else: a quote or
// ";" would end the value early, a comma would split the source into two fields, and a plain name
// starting with "*" would come back as a shortcut. A size of -1 would not be read at all.
TEST(InstallLog, RecordsALogCannotHoldAreRefused) {
  ScriptFile f(kSmallScript);
  const std::string log = f.dir() + "/Orbi.VOX";
  std::ofstream(log, std::ios::binary) << "old log";
  const std::string quote = "a\"b", semi = "a;b";
  const struct {
    const char* what;
    std::function<void(CInstallScript&)> spoil;
    const char* named;
  } cases[] = {
      {"token value with a quote", [&](CInstallScript& s) { s.SetToken("Bad", &quote); }, "Bad"},
      {"token value with a semicolon", [&](CInstallScript& s) { s.SetToken("Bad", &semi); }, "Bad"},
      {"entry data with a quote", [&](CInstallScript& s) { s.Entries()[1].text[3] = quote; }, "Count"},
      {"description with a semicolon", [&](CInstallScript& s) { s.Items()[0].text = semi; }, "Core"},
      {"destination with a quote", [&](CInstallScript& s) { s.Items()[1].text = quote; }, "orbi.so"},
      {"source with a comma", [&](CInstallScript& s) { s.Items()[1].name = "a,b"; }, "a,b"},
      {"plain source beginning with a mark", [&](CInstallScript& s) { s.Items()[1].name = "*x"; }, "*x"},
      {"negative size", [&](CInstallScript& s) { s.Items()[1].size = -1; }, "orbi.so"},
  };
  for (const auto& c : cases) {
    CInstallScript s;
    ASSERT_TRUE(s.ParseFile(f.path())) << s.Error();
    c.spoil(s);
    EXPECT_FALSE(s.WriteLog(log)) << c.what;
    // The message has to name the record at fault, which for an entry is its value name, here
    // Count.
    EXPECT_NE(s.Error().find(c.named), std::string::npos) << c.what << ": " << s.Error();
    // The refusal must come before the old log is touched, since that log is what a later
    // uninstall reads.
    EXPECT_EQ(ReadBytes(log), "old log") << c.what;
    EXPECT_EQ(FilesIn(f.dir()), 2u) << c.what;  // the script and the old log
  }
  // A banner that is not all comment would add records.
  CInstallScript s;
  ASSERT_TRUE(s.ParseFile(f.path())) << s.Error();
  // The writer puts "//" before the banner and ";" after it. The ";" inside this one would close
  // the comment early and turn "[X, ]" into a real option header.
  const std::string banner = " note; [X, ]";
  EXPECT_FALSE(s.WriteLog(log, &banner));
  const std::string fine = " Orbi Studio\r\n// second line";
  ASSERT_TRUE(s.WriteLog(log, &fine)) << s.Error();
  // The first 33 characters are the two banner lines: 14 and 15 characters, each with its \r\n.
  // Later lines of a banner have to bring their own "//".
  EXPECT_EQ(ReadBytes(log).substr(0, 33), "// Orbi Studio\r\n// second line;\r\n");
}

// The reordering can put a file line under an option header whose Z it lacks: read back,
// the line would be packed and the reading would move it with the Z run. Such a log is
// refused, and a parse, write and parse keeps every item where it was.
TEST(InstallLog, AFileLineUnderAPackedHeaderItLacksIsRefused) {
  const struct {
    const char* what;
    const char* script;
    bool exactFlags;
    const char* named;
  } cases[] = {
      {"gains Z", "a0, a0, 1; x0, x0, 1; [ZH, \"z\", Z]; z1, z1, 3;", true, "a0"},
      // Found by setup_script_fuzz ("item 3 Menu"): the gained Z moved the Z run on reading.
      {"moves on reading",
       "x, x, 1; [D,]; MEDIA_CD2\\f, f, 6; *m, m, 0; p1, , 4, Z; [P]; MEDIA_CD2, f, 6; [Menu,]; MEDIA_CD, o, 0; "
       "*s, s, 0;",
       false, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CInstallScript s;
    ASSERT_TRUE(s.ParseText(c.script)) << s.Error();
    std::string text;
    EXPECT_FALSE(s.FormatLog("t.VOX", nullptr, false, text)) << text;
    EXPECT_EQ(s.Error(), std::string("a file line that a log cannot hold: ") + c.named);
    CInstallScript again;
    ASSERT_TRUE(again.ParseText(c.script)) << again.Error();
    // The round trip counts a refused log as no fault, so an empty result here agrees with the
    // refusal checked above.
    EXPECT_EQ(testing::LogRoundTripFault(again, c.exactFlags), "");
  }
}

TEST(InstallLog, ALogIsReplacedWhole) {
  ScriptFile f(kSmallScript);
  const std::string log = f.dir() + "/Orbi.VOX";
  std::ofstream(log, std::ios::binary) << "old log";
  CInstallScript s;
  ASSERT_TRUE(s.ParseFile(f.path())) << s.Error();
  {
    // The rename that puts the new log in place fails: the old one stays, nothing is left.
    orbi::testing::FaultAt fault(1, EIO, true, static_cast<int>(riff::FileOp::kRename));
    EXPECT_FALSE(s.WriteLog(log));
    // Shows that the write failed because the rename was reached and refused, and not for some
    // earlier reason that would prove nothing about the old log.
    EXPECT_GT(fault.failed(), 0);
  }
  EXPECT_EQ(ReadBytes(log), "old log");
  // Just the script and the old log: the new text written before the failed rename has been
  // removed again.
  EXPECT_EQ(FilesIn(f.dir()), 2u);
  ASSERT_TRUE(s.WriteLog(log)) << s.Error();
  CInstallScript back;
  ASSERT_TRUE(back.ParseFile(log)) << back.Error();
  EXPECT_EQ(back.Items().size(), 5u);
  EXPECT_EQ(FilesIn(f.dir()), 2u);
}

}  // namespace
}  // namespace orbi::setup
