#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/base.h"
#include "setup/script/installscript.h"

namespace orbi::setup {
namespace {

// A script file in a private folder of the test.
class ScriptFile {
 public:
  explicit ScriptFile(const std::string& text, const std::string& name = "Install.Vox") {
    char pattern[] = "/tmp/setup-test-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    path_ = dir_ + "/" + name;
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~ScriptFile() { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_, path_;
};

bool Parse(CInstallScript& s, const std::string& text) {
  ScriptFile f(text);
  return s.ParseFile(f.path());
}

struct StatementCase {
  const char* text;
  bool ok;
  std::size_t items, entries, tokens;  // records after the parse
};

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
  };
  for (const auto& c : cases) {
    CInstallScript s;
    EXPECT_EQ(Parse(s, c.text), c.ok) << c.text << " / " << s.Error();
    EXPECT_EQ(s.Items().size(), c.items) << c.text;
    EXPECT_EQ(s.Entries().size(), c.entries) << c.text;
    EXPECT_EQ(s.Tokens().size(), c.tokens) << c.text;
  }
}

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
  EXPECT_EQ(it[0].flags, flag::kItem | flag::kHeader | flag::kPersonal | flag::kAlways);
  EXPECT_EQ(it[1].name, "cab\\disk1\\reg.dll");
  EXPECT_EQ(it[1].text, "$InstallDir$\\reg.dll");
  EXPECT_EQ(it[1].size, 1200);
  EXPECT_EQ(it[1].flags, flag::kItem | flag::kRegister | flag::kPersonal | flag::kCompact | flag::kFull |
                             flag::kAlways);
  EXPECT_EQ(it[2].name, "plain");
  EXPECT_EQ(it[2].text, "$InstallDir$\\other");
  EXPECT_EQ(it[2].flags, flag::kItem | flag::kPersonal | flag::kAlways);
  EXPECT_EQ(it[4].name, "menu.desktop");
  EXPECT_EQ(it[4].text, "$InstallDir$\\Menu, entry");
  EXPECT_EQ(it[4].size, 7);
  EXPECT_EQ(it[4].flags, flag::kItem | flag::kShortcut | flag::kFolder);
  const auto& e = s.Entries();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].text[2], "Keys");
  EXPECT_EQ(e[0].flags, flag::kEntry | flag::kHeader | flag::kShared);
  EXPECT_EQ(e[1].root, RegistryRoot::CurrentUser);
  EXPECT_EQ(e[1].text[1], "Software\\Orbi");
  EXPECT_EQ(e[1].text[3], "5");
  EXPECT_EQ(e[1].flags, flag::kEntry | flag::kNumberValue | flag::kRemove | flag::kRecursive | flag::kShared);
  EXPECT_EQ(e[2].root, RegistryRoot::None);
  EXPECT_EQ(e[2].text[0], "$InstallDir$\\orbi.ini");
  EXPECT_EQ(e[2].flags, flag::kEntry | flag::kIniValue | flag::kShared);
}

std::string Names(const CInstallScript& s) {
  std::string out;
  for (const auto& it : s.Items()) out += (out.empty() ? "" : " ") + it.name;
  return out;
}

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
  EXPECT_EQ(s.Items()[0].flags, flag::kItem | flag::kHeader);
  // The run from the item before the first shortcut to the last one went to the end.
  EXPECT_EQ(Names(s), "O e a c");
  EXPECT_EQ(s.Items()[2].flags, flag::kItem | flag::kRegister);
  EXPECT_EQ(s.Items()[3].flags, flag::kItem | flag::kShortcut);
  EXPECT_EQ(s.Entries()[1].flags, flag::kEntry | flag::kIniValue | flag::kNumberValue);
}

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

TEST(InstallScript, ScrambledTextAndZeroBytes) {
  std::string plain = "// VOX Version: 1.2.3.40000;\n[A, \"d\"]; a1, x, 5;";
  std::string scrambled = "\x04\x3b";
  for (char c : plain) scrambled += static_cast<char>(c ^ 0x3b);
  CInstallScript s;
  ASSERT_TRUE(Parse(s, scrambled)) << s.Error();
  EXPECT_EQ(s.Key(), 0x3b);
  EXPECT_EQ(Names(s), "A a1");
  EXPECT_EQ(s.Version(), (1ull << 48) | (2ull << 32) | (3ull << 16) | 40000);
  // A text byte equal to the key is a zero byte only in the stored form.
  std::string withKey = "\x04;";  // key is ';' itself
  for (char c : std::string("[A,]; a1, x, 1;")) withKey += static_cast<char>(c ^ ';');
  CInstallScript k;
  ASSERT_TRUE(Parse(k, withKey)) << k.Error();
  EXPECT_EQ(Names(k), "A a1");
  // A zero byte in the text is an error.
  CInstallScript z;
  EXPECT_FALSE(Parse(z, std::string("[A,]; a1, x, 1;\0 b, c, 2;", 25)));
  EXPECT_EQ(Names(z), "A a1");
}

TEST(InstallScript, LongStatementsAreReadWhole) {
  std::string name(5000, 'n');
  CInstallScript s;
  ASSERT_TRUE(Parse(s, "[A,]; " + name + ", x, 1; b, y, 2;")) << s.Error();
  ASSERT_EQ(s.Items().size(), 3u);
  EXPECT_EQ(s.Items()[1].name, name);
}

TEST(InstallScript, RandomMutationsEnd) {
  const std::string seed =
      "// VOX Version: 2.1.0.17;\nSource=\"cab\\\"; Dest=\"$InstallDir$\\\";\n[Core, \"Core\", PCT];\n"
      "!a.dll, , 1200, PCT; *m.desktop, \"m\", 1, A; x, y, 3 // c;\n{Keys, S};\n"
      "\"$HKCU$\", \"Software\\Orbi\", \"v\", 1, \"5\", 0, R;\n[Tokens]; $InstallDir$=\"$HOME$\\o\";"
      " $T$=\"%$InstallDir$\"; \"again\";\n";
  ScriptFile file(seed);
  std::mt19937 rng(93);
  const int rounds = 10000;
  for (int r = 0; r < rounds; ++r) {
    std::string t = seed;
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !t.empty(); ++e) {
      std::size_t at = rng() % t.size();
      switch (rng() % 3) {
        case 0: t[at] = static_cast<char>(t[at] ^ (1u << (rng() % 8))); break;
        case 1: t.insert(at, 1, static_cast<char>(rng() % 256)); break;
        default: t.erase(at, 1 + rng() % 8); break;
      }
    }
    std::ofstream(file.path(), std::ios::binary | std::ios::trunc) << t;
    CInstallScript s;
    s.ParseFile(file.path());  // must end, whatever it answers
  }
  SUCCEED();
}


// Sets environment variables for the life of the object.
class ScopedEnv {
 public:
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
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
    EXPECT_EQ(s.GetToken(c.name, v), c.found) << c.name;
    EXPECT_EQ(v, c.value) << c.name;
  }
  CInstallScript bare;
  std::string v;
  ASSERT_TRUE(bare.GetToken("SYSTEMDIR", v));
  EXPECT_EQ(v, "\\home\\ann\\.local\\lib\\orbi");
  EXPECT_FALSE(bare.GetToken("PROGDIR", v));
  bare.SetProgramDirFromScript("\\media\\disc\\Install.Vox");
  ASSERT_TRUE(bare.GetToken("PROGDIR", v));
  EXPECT_EQ(v, "\\media\\disc");

  std::string temp, host;
  {
    CInstallScript t;
    ASSERT_TRUE(t.GetToken("TEMPDIR", temp));
    ASSERT_EQ(temp.back(), '\\');
    ASSERT_TRUE(ToHostPath(temp, host));
    struct stat st {};
    ASSERT_EQ(::stat(host.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::string again;
    t.GetToken("TEMPDIR", again);
    EXPECT_EQ(again, temp);  // one folder per run
  }
  struct stat st {};
  EXPECT_NE(::stat(host.c_str(), &st), 0);  // removed with the script
}

TEST(ScriptTokens, ValuesExpansionAndCollapse) {
  ScriptFile content("\\opt\\from-file", "value.txt");
  ScopedEnv env;
  env.Set("HOME", "/home/ann");
  CInstallScript s;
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
  EXPECT_EQ(t, "\\x\\Orbs\\later\\a");
  t = "$Missing$\\a";
  s.ExpandTokens(t);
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
  };
  for (const auto& c : collapse) {
    std::string x = c.in;
    s.CollapseTokens(x);
    EXPECT_EQ(x, c.out) << c.in;
  }
  // A value found inside its own reference ends.
  CInstallScript a;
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
  ASSERT_TRUE(p.ExpandTokens(path));
  EXPECT_EQ(path, "\\media\\disc\\cab\\data1.cab");
  ASSERT_TRUE(p.CollapseTokens(path));
  EXPECT_EQ(path, ref);
}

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
  EXPECT_FALSE(ToHostPath(std::string_view("\\a\0b", 4), h));
  EXPECT_EQ(ToScriptPath("/a/b"), "\\a\\b");
  for (const char* bad : {"/a\\b", "/a\"b", "/a;b", "/a$b", "/a\nb"}) EXPECT_EQ(ToScriptPath(bad), "") << bad;
}

}  // namespace
}  // namespace orbi::setup
