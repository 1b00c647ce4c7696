// The macros file: its bytes against a file built by hand, names of 64 bytes and of several
// bytes per character, the messages of files that are not macro files, and a write that
// fails half way.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "editor/document/macro_file.h"
#include "editor/document/tests/doc_test_util.h"
#include "platform/base/base.h"
#include "testing/file_faults.h"
#include "testing/riff_bytes.h"

namespace {

using namespace orbiedit;
namespace rt = orbi::testing;

using Prompts = doctest::PromptRecorder;

std::unique_ptr<CArtMacro> Macro(const std::string& name, std::uint32_t mask, std::uint16_t key, std::uint16_t mods)
{
    auto m = std::make_unique<CArtMacro>();
    m->name = name;
    m->includeMask = mask;
    m->hotKey = key;
    m->modifiers = mods;
    m->articulation.Eg1().attack = 1.5;
    m->articulation.SetParam(ARTPARAM_PAN, 20);
    return m;
}

rt::Bytes CellBytes(const CVoxSubregion& cell)
{
    BYTE wsmp[36];
    cell.WsmpToBytes(wsmp);
    BYTE art[orbi::kx::kArticulationBytes];
    CVoxSubregion::ArticulationToBytes(cell.ToArticulation(), art);
    return rt::List("3kxl", rt::Cat({rt::Chunk("wsmp", rt::Bytes(wsmp, wsmp + 36)),
                                     rt::Chunk("3kxa", rt::Bytes(art, art + sizeof art))}));
}

TEST(MacroFile, OneMacroIsWrittenInTheChunkLayoutByteForByte)
{
    Prompts prompts;
    MacroList list;
    list.push_back(Macro("Soft pad", 0x21, 0x27, kHotShift | kHotExtended));
    const std::string path = rt::ScratchPath("OrbieditMacros.");
    ASSERT_TRUE(SaveMacros(path, list));

    const rt::Bytes info = rt::Cat({rt::Text("Soft pad"), rt::Zeros(56), rt::U32(0x21), rt::U16(0x27), rt::U16(0x09)});
    ASSERT_EQ(info.size(), 72u);
    const rt::Bytes expected = rt::Riff(
        "TMAC", rt::List("macl", rt::List("mac ", rt::Cat({rt::Chunk("info", info),
                                                             rt::Chunk("data", CellBytes(list[0]->articulation))}))));
    EXPECT_EQ(rt::ReadBytes(path), expected);
    EXPECT_TRUE(prompts.texts.empty());
    // A file of the user's state: its owner's only, whatever it allowed before.
    struct stat st {};
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_TRUE(SaveMacros(path, list));
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Read back: every field, the articulation too.
    MacroList again;
    ASSERT_TRUE(LoadMacros(path, again));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0]->name, "Soft pad");
    EXPECT_EQ(again[0]->includeMask, 0x21u);
    EXPECT_EQ(again[0]->hotKey, 0x27);
    EXPECT_EQ(again[0]->modifiers, kHotShift | kHotExtended) << "the extended-key bit stays in the file";
    EXPECT_DOUBLE_EQ(again[0]->articulation.Eg1().attack, 1.5);
    EXPECT_EQ(again[0]->articulation.GetParam(ARTPARAM_PAN), list[0]->articulation.GetParam(ARTPARAM_PAN));
}

TEST(MacroFile, ListOrderChunksInAnyOrderAndLongNames)
{
    Prompts prompts;
    const std::string name64(64, 'x');
    // Written by hand: "data" before "info", an unknown chunk, a short "info", a 64-byte name.
    CVoxSubregion cell;
    const rt::Bytes fullInfo = rt::Cat({rt::Text(name64), rt::U32(63), rt::U16('M'), rt::U16(kHotCtrl)});
    const rt::Bytes shortInfo = rt::Cat({rt::Text("Short"), rt::Zeros(59), rt::U32(3)});  // 68 bytes: no hot key
    const rt::Bytes file = rt::Riff(
        "TMAC", rt::List("macl", rt::Cat({rt::List("mac ", rt::Cat({rt::Chunk("data", CellBytes(cell)), rt::Chunk("junk", rt::Zeros(3)),
                                                                      rt::Chunk("info", fullInfo)})),
                                          rt::List("mac ", rt::Chunk("info", shortInfo))})));
    const std::string path = rt::ScratchPath("handmade.");
    rt::WriteBytes(path, file);
    MacroList list;
    ASSERT_TRUE(LoadMacros(path, list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->name, std::string(63, 'x')) << "a 64-character name reads back as 63";
    EXPECT_EQ(list[0]->hotKey, 'M');
    EXPECT_EQ(list[1]->name, "Short");
    EXPECT_EQ(list[1]->includeMask, 3u);
    EXPECT_EQ(list[1]->hotKey, 0);

    // Written with 64 bytes, the name has no terminator in the file.
    MacroList one;
    one.push_back(Macro(name64, 1, 0, 0));
    ASSERT_TRUE(SaveMacros(path, one));
    const rt::Bytes bytes = rt::ReadBytes(path);
    // RIFF(12) LIST macl(12) LIST mac (12) "info"+size(8): the name starts at 44.
    ASSERT_GT(bytes.size(), 44u + 72u);
    EXPECT_EQ(rt::Bytes(bytes.begin() + 44, bytes.begin() + 108), rt::Text(name64));
    EXPECT_EQ(bytes[108], 1) << "the include mask follows the 64 name bytes at once";
    EXPECT_TRUE(prompts.texts.empty());
}

TEST(MacroFile, NamesAreCutAtACharacterBoundary)
{
    // "é" is two bytes: 31 of them and an "a" make 63 bytes, one more "é" would split at 63.
    std::string name = "a";
    for (int i = 0; i < 32; ++i)
        name += "\xC3\xA9";
    EXPECT_EQ(CutUtf8(name, 63), name.substr(0, 63));
    EXPECT_EQ(CutUtf8(name, 64), name.substr(0, 63)) << "no half character";
    EXPECT_EQ(CutUtf8("short", 63), "short");

    CArtMacro macro;
    std::uint8_t info[kMacroInfoBytes] = {};
    std::memcpy(info, ("b" + name).data(), 64);  // 64 bytes, the last the lead byte of a cut "é"
    DecodeMacroInfo(info, sizeof info, macro);
    EXPECT_EQ(macro.name.size(), 62u);
    EXPECT_EQ(macro.name.back(), '\xA9');
}

TEST(MacroFile, FilesThatAreNotMacroFilesSayWhy)
{
    struct Case {
        const char* what;
        rt::Bytes bytes;
        std::string message;  // after the path where the path leads
        size_t macros;
    };
    const std::string path = rt::ScratchPath("bad.");
    CVoxSubregion cell;
    const rt::Bytes oneMacro = rt::List("mac ", rt::Chunk("info", rt::Cat({rt::Text("Kept"), rt::Zeros(68)})));
    const Case cases[] = {
        {"another form", rt::Riff("DLS ", rt::List("macl", oneMacro)), path + " exists but is not a Orbiedit macro file.", 0},
        {"no list", rt::Riff("TMAC", rt::Chunk("junk", rt::Zeros(4))), "Error reading macro file.", 0},
        // A damaged second macro: what came before it stays.
        {"damaged", rt::Riff("TMAC", rt::List("macl", rt::Cat({oneMacro, rt::RawChunk("LIST", 4000, rt::Text("mac "))}))), "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rt::WriteBytes(path, c.bytes);
        Prompts prompts;
        MacroList list;
        EXPECT_FALSE(LoadMacros(path, list));
        EXPECT_EQ(list.size(), c.macros);
        if (!c.message.empty()) {
            ASSERT_EQ(prompts.texts.size(), 1u);
            EXPECT_EQ(prompts.texts[0], c.message);
        }
    }
    // A missing file is no error; a folder in its place cannot be opened.
    Prompts prompts;
    MacroList list;
    EXPECT_TRUE(LoadMacros(rt::ScratchPath("none."), list));
    EXPECT_TRUE(prompts.texts.empty());
    EXPECT_FALSE(LoadMacros(rt::ScratchDir(), list));
    ASSERT_EQ(prompts.texts.size(), 1u);
    EXPECT_EQ(prompts.texts[0], "Error opening macro file " + rt::ScratchDir());
}

TEST(MacroFile, AWriteThatFailsHalfWayLeavesThePreviousFileWhole)
{
    const std::string path = rt::ScratchPath("kept.");
    MacroList list;
    list.push_back(Macro("First", 63, 0, 0));
    ASSERT_TRUE(SaveMacros(path, list));
    const rt::Bytes before = rt::ReadBytes(path);
    list.push_back(Macro("Second", 1, 'Q', kHotShift));
    for (int n : {1, 3, 6}) {
        SCOPED_TRACE(n);
        Prompts prompts;
        {
            rt::FaultAt fault(n, ENOSPC, true);
            EXPECT_FALSE(SaveMacros(path, list));
        }
        EXPECT_EQ(rt::ReadBytes(path), before);
        ASSERT_FALSE(prompts.texts.empty());
        EXPECT_NE(prompts.texts.back().find(path), std::string::npos) << prompts.texts.back();
    }
    MacroList again;
    ASSERT_TRUE(LoadMacros(path, again));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0]->name, "First");
}

TEST(MacroFile, ThePathIsInTheStateFolderSeededOnceFromBesideTheProgram)
{
    const std::string path = MacroFilePath();
    EXPECT_EQ(path, orbi::PathJoin(orbi::HomeDirectory(), "OrbieditMacros."));
    // A deep copy owns its articulations.
    MacroList list;
    list.push_back(Macro("A", 1, 0, 0));
    MacroList copy = CopyMacroList(list);
    copy[0]->articulation.Eg1().attack = 9;
    EXPECT_DOUBLE_EQ(list[0]->articulation.Eg1().attack, 1.5);
    EXPECT_NE(copy[0].get(), list[0].get());
}

}  // namespace
