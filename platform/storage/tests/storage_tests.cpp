// Compound files: round trips, the files as libgsf's own tool sees them, files written by
// libgsf apart from StorageFile, read-only files, and commits that fail or are killed.
#include <cerrno>
#include <csignal>
#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/riff/riff.h"
#include "platform/storage/tests/storage_fixture.h"

// After the base header: glib defines TRUE and FALSE as macros.
#include <gsf/gsf.h>
#include "testing/child.h"
#include "testing/file_faults.h"

namespace {

using namespace orbi::testing;
using namespace orbi::storage;

// A tree like a saved performance: a header stream, sections in the mini stream and in
// big blocks, an empty stream, one in a storage, names at the length limit and beyond ASCII.
Tree SampleTree()
{
    return {
        {"0", Pattern(320, 1)},
        {"100", Pattern(5000, 2)},
        {"1000", {}},
        {"400", Pattern(70000, 3)},
        {"sub/s", Pattern(17, 4)},
        {std::string(31, 'n'), Pattern(3, 5)},
        {"Gr\xC3\xBC\xC3\x9F" "e", Pattern(9, 6)},
    };
}

mode_t Mode(const std::string& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

ino_t Inode(const std::string& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

TEST(StorageFile, RoundTripAndUpdate)
{
    const std::string dir = Folder("roundtrip");
    const std::string file = dir + "/perf.zrp";
    ASSERT_TRUE(WriteTree(file, SampleTree()));
    EXPECT_EQ(ReadTree(file), SampleTree());
    EXPECT_EQ(Names(dir), std::vector<std::string>{"perf.zrp"});

    // Members with their kinds and sizes; names match without regard to case.
    StorageFile f;
    ASSERT_TRUE(f.OpenStorage(file));
    EXPECT_FALSE(f.IsReadOnly());
    EXPECT_FALSE(f.IsDamaged());
    std::vector<StorageEntry> entries;
    ASSERT_TRUE(f.List("\\", entries));
    std::vector<std::string> listed;
    for (const StorageEntry& e : entries)
        listed.push_back(e.name + (e.isStorage ? "/" : " " + std::to_string(e.size)));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"0 320", "100 5000", "1000 0", "400 70000", "Gr\xC3\xBC\xC3\x9F" "e 9",
                                                std::string(31, 'n') + " 3", "sub/"}));
    ASSERT_TRUE(f.List("\\SUB", entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "s");
    EXPECT_FALSE(f.List("sub\\s", entries));  // a stream is no storage
    EXPECT_EQ(::GetLastError(), ERROR_PATH_NOT_FOUND);

    // Reads stop at the end; seeks are checked; writes past the end fill the gap.
    ASSERT_TRUE(f.Open("\\Sub\\S", kModeReadWrite));
    EXPECT_EQ(f.Read(nullptr, 0), 0u);  // an empty read may come without a buffer
    Bytes buf(40, 0xEE);
    EXPECT_EQ(f.Read(buf.data(), 10), 10u);
    EXPECT_EQ(f.Read(buf.data(), 40), 7u);
    EXPECT_EQ(f.Read(buf.data(), 40), 0u);
    EXPECT_EQ(f.Seek(-1, SEEK_SET), -1);
    EXPECT_EQ(f.Seek(-18, SEEK_END), -1);
    EXPECT_EQ(f.Seek(0, SEEK_CUR), 17);
    EXPECT_EQ(f.Seek(static_cast<std::int64_t>(kMaxStreamBytes) + 1, SEEK_SET), -1);
    EXPECT_EQ(f.Seek(3, SEEK_END), 20);
    ASSERT_TRUE(f.Write("xy", 2));
    EXPECT_EQ(f.Size(), 22u);
    EXPECT_EQ(f.Seek(static_cast<std::int64_t>(kMaxStreamBytes) - 1, SEEK_SET), static_cast<std::int64_t>(kMaxStreamBytes) - 1);
    EXPECT_FALSE(f.Write("ab", 2));  // past the largest stream
    EXPECT_EQ(::GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
    EXPECT_EQ(f.Size(), 22u);

    // Create empties an existing stream; removal takes storages whole.
    ASSERT_TRUE(WriteStream(f, "100", Text("short")));
    ASSERT_TRUE(WriteStream(f, "200", Text("new")));
    ASSERT_TRUE(f.Remove("\\" + std::string(31, 'N')));
    ASSERT_TRUE(f.CreateSubStorage("deep"));
    ASSERT_TRUE(f.CreateSubStorage("deep\\er"));
    ASSERT_TRUE(WriteStream(f, "deep\\er\\x", Text("deepest")));
    EXPECT_TRUE(f.IsModified());
    ASSERT_TRUE(f.CloseStorage());
    EXPECT_FALSE(f.IsOpen());

    Tree expected = SampleTree();
    expected["100"] = Text("short");
    expected["200"] = Text("new");
    expected.erase(std::string(31, 'n'));
    Bytes s = Pattern(17, 4);
    s.insert(s.end(), {0, 0, 0, 'x', 'y'});
    expected["sub/s"] = s;
    expected["deep/er/x"] = Text("deepest");
    EXPECT_EQ(ReadTree(file), expected);

    ASSERT_TRUE(f.OpenStorage(file));
    ASSERT_TRUE(f.Remove("deep"));
    ASSERT_TRUE(f.Remove("sub"));
    ASSERT_TRUE(f.CloseStorage());
    expected.erase("deep/er/x");
    expected.erase("sub/s");
    EXPECT_EQ(ReadTree(file), expected);
    EXPECT_EQ(Names(dir), std::vector<std::string>{"perf.zrp"});
}

TEST(StorageFile, NamesAndStreamRules)
{
    struct NameCase {
        std::string name;
        bool valid;
    };
    const std::vector<NameCase> cases = {
        {"0", true},
        {"1000", true},
        {std::string(31, 'a'), true},
        {std::string(32, 'a'), false},
        {"", false},
        {"a/b", false},
        {"a\\b", false},
        {"a:b", false},
        {"a!", false},
        {"\x05SummaryInformation", true},
        {std::string(29, 'a') + "\xF0\x9F\x8E\xB9", true},   // a character of two UTF-16 units: 31
        {std::string(30, 'a') + "\xF0\x9F\x8E\xB9", false},  // 32
        {std::string(31, 'a') + "\xC3", false},              // cut UTF-8
        {"\xC0\xAF", false},                                  // overlong
        {"\xED\xA0\x80", false},                              // surrogate
        {std::string("a\0b", 3), false},
    };
    const std::string file = Folder("names") + "/names.zrp";
    StorageFile f;
    ASSERT_TRUE(f.CreateStorage(file));
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsValidName(c.name), c.valid);
        if (c.name.find_first_of("/\\") != std::string::npos)
            continue;  // a path, not a name
        EXPECT_EQ(f.Open(c.name, kModeCreate | kModeWrite), c.valid);
        if (!c.valid) {
            EXPECT_EQ(::GetLastError(), ERROR_INVALID_NAME);
        }
    }
    for (const char* bad : {"sub\\", "sub\\\\s", "\\", "\\\\s"}) {
        EXPECT_FALSE(f.Open(bad, kModeCreate | kModeWrite)) << bad;
        EXPECT_EQ(::GetLastError(), ERROR_INVALID_NAME) << bad;
    }

    // A stream's storage must exist; a name holds one member, stream or storage.
    EXPECT_FALSE(f.Open("sub\\s", kModeCreate | kModeWrite));
    EXPECT_EQ(::GetLastError(), ERROR_PATH_NOT_FOUND);
    ASSERT_TRUE(f.CreateSubStorage("sub"));
    EXPECT_TRUE(f.CreateSubStorage("SUB"));
    EXPECT_FALSE(f.Open("sub", kModeCreate | kModeWrite));
    EXPECT_EQ(::GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(f.Open("sub", kModeRead));
    EXPECT_FALSE(f.CreateSubStorage("0"));
    EXPECT_EQ(::GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(f.Open("missing", kModeRead));
    EXPECT_EQ(::GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(f.Open("0", 3));
    EXPECT_EQ(::GetLastError(), ERROR_INVALID_PARAMETER);

    // A stream opened for reading takes no writes; the current stream and the storage
    // that holds it cannot be removed; a failed open leaves no stream.
    ASSERT_TRUE(WriteStream(f, "sub\\s", Text("abc")));
    EXPECT_FALSE(f.Remove("sub"));
    EXPECT_EQ(::GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(f.Remove("sub\\s"));
    ASSERT_TRUE(f.Open("sub\\s", kModeRead));
    EXPECT_FALSE(f.Write("x", 1));
    EXPECT_EQ(::GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(f.Open("nothing", kModeRead));
    EXPECT_FALSE(f.IsStreamOpen());
    char c;
    EXPECT_EQ(f.Read(&c, 1), 0u);
    EXPECT_EQ(f.Seek(0, SEEK_SET), -1);
    EXPECT_FALSE(f.Write("x", 1));
    EXPECT_TRUE(f.Remove("sub"));
    EXPECT_FALSE(f.Remove("sub"));
    EXPECT_EQ(::GetLastError(), ERROR_FILE_NOT_FOUND);
    ASSERT_TRUE(f.CloseStorage());
}

// The lines of "gsf list" as "<kind> <size> <path>", the root left out.
std::vector<std::string> GsfList(const std::string& file)
{
    std::string out;
    EXPECT_TRUE(RunGsf({"list", file}, &out));
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 2 || line[1] != ' ' || (line[0] != 'f' && line[0] != 'd'))
            continue;
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;)
            w.push_back(x);
        if (w.back() != "*root*")
            lines.push_back(w.front() + " " + w[w.size() - 2] + " " + w.back());
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> ListingOf(const Tree& tree)
{
    std::vector<std::string> lines;
    std::set<std::string> storages;
    for (const auto& [path, bytes] : tree) {
        lines.push_back("f " + std::to_string(bytes.size()) + " " + path);
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            storages.insert(path.substr(0, slash));
    }
    for (const std::string& s : storages)
        lines.push_back("d 0 " + s);
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(StorageFile, TheGsfToolSeesExactlyTheStreamsWritten)
{
    const std::string file = Folder("gsf-list") + "/perf.zrp";
    const Tree tree = SampleTree();
    ASSERT_TRUE(WriteTree(file, tree));
    EXPECT_EQ(GsfList(file), ListingOf(tree));
    for (const auto& [path, bytes] : tree) {
        std::string out;
        ASSERT_TRUE(RunGsf({"cat", file, path}, &out)) << path;
        EXPECT_EQ(Bytes(out.begin(), out.end()), bytes) << path;
    }

    // After an update too.
    StorageFile f;
    ASSERT_TRUE(f.OpenStorage(file));
    ASSERT_TRUE(WriteStream(f, "400", Pattern(4095, 9)));  // now in the mini stream
    ASSERT_TRUE(WriteStream(f, "sub\\t", Pattern(4096, 10)));  // in big blocks
    ASSERT_TRUE(f.CloseStorage());
    Tree updated = tree;
    updated["400"] = Pattern(4095, 9);
    updated["sub/t"] = Pattern(4096, 10);
    EXPECT_EQ(GsfList(file), ListingOf(updated));
    for (const char* path : {"400", "sub/t"}) {
        std::string out;
        ASSERT_TRUE(RunGsf({"cat", file, path}, &out));
        EXPECT_EQ(Bytes(out.begin(), out.end()), updated[path]);
    }
}

TEST(StorageFile, LoadsFilesWrittenByLibgsfItself)
{
    const std::string dir = Folder("foreign");
    // The gsf tool makes a compound file of files and folders.
    const std::string src = dir + "/src";
    std::filesystem::create_directories(src + "/sub");
    Tree tree = {{"0", Pattern(320, 1)}, {"100", Pattern(6000, 2)}, {"1000", {}}, {"sub/s", Pattern(33, 3)}};
    for (const auto& [path, bytes] : tree)
        WriteBytes(src + "/" + path, bytes);
    const std::string byTool = dir + "/tool.zrp";
    ASSERT_TRUE(RunGsf({"createole", byTool, src + "/0", src + "/100", src + "/1000", src + "/sub"}));
    bool damaged = true;
    EXPECT_EQ(ReadTree(byTool, &damaged), tree);
    EXPECT_FALSE(damaged);

    // libgsf's writer called directly, with 4096-byte sectors and class ids, which
    // StorageFile never writes itself; an update keeps the class ids.
    const std::string byApi = dir + "/api.zrp";
    const guint8 rootId[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const guint8 subId[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
    {
        GError* err = nullptr;
        GsfOutput* sink = gsf_output_stdio_new(byApi.c_str(), &err);
        ASSERT_NE(sink, nullptr);
        GsfOutfile* ole = gsf_outfile_msole_new_full(sink, 4096, 64);
        ASSERT_NE(ole, nullptr);
        gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(ole), rootId);
        for (const auto& [path, bytes] : tree) {
            GsfOutfile* parent = ole;
            GsfOutput* storage = nullptr;
            std::string name = path;
            if (path.rfind("sub/", 0) == 0) {
                storage = gsf_outfile_new_child(ole, "sub", TRUE);
                gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(storage), subId);
                parent = GSF_OUTFILE(storage);
                name = path.substr(4);
            }
            GsfOutput* s = gsf_outfile_new_child(parent, name.c_str(), FALSE);
            ASSERT_TRUE(bytes.empty() || gsf_output_write(s, bytes.size(), bytes.data()));
            ASSERT_TRUE(gsf_output_close(s));
            g_object_unref(s);
            if (storage) {
                ASSERT_TRUE(gsf_output_close(storage));
                g_object_unref(storage);
            }
        }
        ASSERT_TRUE(gsf_output_close(GSF_OUTPUT(ole)));  // closes the file too
        g_object_unref(ole);
        g_object_unref(sink);
    }
    EXPECT_EQ(ReadTree(byApi, &damaged), tree);
    EXPECT_FALSE(damaged);

    StorageFile f;
    ASSERT_TRUE(f.OpenStorage(byApi));
    ASSERT_TRUE(WriteStream(f, "200", Text("added")));
    ASSERT_TRUE(f.CloseStorage());
    tree["200"] = Text("added");
    EXPECT_EQ(ReadTree(byApi), tree);
    GError* err = nullptr;
    GsfInput* in = gsf_input_stdio_new(byApi.c_str(), &err);
    ASSERT_NE(in, nullptr);
    GsfInfile* ole = gsf_infile_msole_new(in, &err);
    ASSERT_NE(ole, nullptr);
    guint8 id[16] = {};
    ASSERT_TRUE(gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(ole), id));
    EXPECT_EQ(Bytes(id, id + 16), Bytes(rootId, rootId + 16));
    GsfInput* sub = gsf_infile_child_by_name(ole, "sub");
    ASSERT_NE(sub, nullptr);
    ASSERT_TRUE(gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(sub), id));
    EXPECT_EQ(Bytes(id, id + 16), Bytes(subId, subId + 16));
    g_object_unref(sub);
    g_object_unref(ole);
    g_object_unref(in);
}

TEST(StorageFile, UnwritableFilesOpenReadOnlyAndStayAsTheyAre)
{
    const std::string dir = Folder("readonly");
    const std::string file = dir + "/perf.zrp";
    ASSERT_TRUE(WriteTree(file, SampleTree()));
    const Bytes before = ReadBytes(file);
    const mode_t modeBefore = Mode(file);

    // Asked for, or forced by a file without write permission (even for root).
    for (bool chmodded : {false, true}) {
        SCOPED_TRACE(chmodded);
        if (chmodded) {
            ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
        }
        StorageFile f;
        ASSERT_TRUE(f.OpenStorage(file, !chmodded));
        EXPECT_TRUE(f.IsReadOnly());
        EXPECT_FALSE(f.Open("0", kModeReadWrite));
        EXPECT_EQ(::GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_FALSE(f.Open("new", kModeCreate | kModeWrite));
        EXPECT_FALSE(f.CreateSubStorage("new"));
        EXPECT_FALSE(f.Remove("0"));
        EXPECT_FALSE(f.Commit());
        EXPECT_EQ(::GetLastError(), ERROR_ACCESS_DENIED);
        ASSERT_TRUE(f.Open("0", kModeRead));
        Bytes header(320);
        EXPECT_EQ(f.Read(header.data(), header.size()), 320u);
        EXPECT_EQ(header, Pattern(320, 1));
        EXPECT_TRUE(f.CloseStorage());
        EXPECT_EQ(ReadBytes(file), before);
        EXPECT_EQ(Mode(file), chmodded ? 0444u : modeBefore);
    }

    // A save over a read-only file, into a folder that is missing, or onto a folder fails
    // at once and writes nothing.
    StorageFile f;
    EXPECT_FALSE(f.CreateStorage(file));
    EXPECT_EQ(::GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_FALSE(f.CreateStorage(dir + "/missing/perf.zrp"));
    EXPECT_EQ(::GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(f.CreateStorage(dir));
    EXPECT_EQ(::GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadBytes(file), before);
    EXPECT_EQ(Mode(file), 0444u);
    EXPECT_EQ(Names(dir), std::vector<std::string>{"perf.zrp"});

    // What cannot be read at all.
    EXPECT_FALSE(f.OpenStorage(dir + "/missing.zrp"));
    EXPECT_EQ(::GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(f.OpenStorage(dir));
    EXPECT_EQ(::GetLastError(), ERROR_ACCESS_DENIED);
    const std::string fifo = dir + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(f.OpenStorage(fifo));  // refused without waiting for a writer
    EXPECT_EQ(::GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(StorageFile, AnUnchangedFileIsNotRewrittenAndACreatedOneAlwaysIs)
{
    const std::string dir = Folder("unchanged");
    const std::string file = dir + "/perf.zrp";
    ASSERT_TRUE(WriteTree(file, SampleTree()));
    const ino_t inode = Inode(file);
    StorageFile f;
    ASSERT_TRUE(f.OpenStorage(file));
    ASSERT_TRUE(f.Open("100", kModeReadWrite));  // opened for writing, nothing written
    Bytes b(10);
    EXPECT_EQ(f.Read(b.data(), b.size()), 10u);
    EXPECT_FALSE(f.IsModified());
    ASSERT_TRUE(f.CloseStorage());
    EXPECT_EQ(Inode(file), inode);

    // An empty compound file is a file too.
    ASSERT_TRUE(f.CreateStorage(file));
    ASSERT_TRUE(f.CloseStorage());
    EXPECT_NE(Inode(file), inode);
    EXPECT_EQ(ReadTree(file), Tree{});
    EXPECT_EQ(GsfList(file), std::vector<std::string>{});
}

// Changes the file and commits, returning the commit's answer.
bool UpdateSample(const std::string& file, bool closeStorage)
{
    StorageFile f;
    if (!f.OpenStorage(file) || !WriteStream(f, "100", Text("changed")) || !f.Remove("sub"))
        return false;
    return closeStorage ? f.CloseStorage() : f.Commit();
}

Tree UpdatedSample()
{
    Tree t = SampleTree();
    t["100"] = Text("changed");
    t.erase("sub/s");
    return t;
}

// With no compound file open a stream is the plain file itself: read whole, written back
// by Flush or Close through a new file renamed over it; a failed flush leaves the old one.
TEST(StorageFile, WithNoCompoundFileOpenTheStreamIsThePlainFile)
{
    const std::string dir = Folder("plain");
    const std::string file = dir + "/old.prf";
    const Bytes old = Pattern(5000, 7);
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(old.data()), static_cast<std::streamsize>(old.size()));
    }
    StorageFile f;
    EXPECT_FALSE(f.Flush()) << "no stream";
    ASSERT_TRUE(f.Open(file, kModeRead));
    EXPECT_FALSE(f.IsOpen()) << "no compound file";
    EXPECT_EQ(f.Path(), file);
    EXPECT_EQ(f.Size(), old.size());
    Bytes got(old.size() + 10);
    got.resize(f.Read(got.data(), got.size()));
    EXPECT_EQ(got, old);
    EXPECT_FALSE(f.Write(old.data(), 1)) << "opened for reading";
    f.Close();
    f.SetFilePath("/elsewhere/name.prf");
    EXPECT_EQ(f.Path(), "/elsewhere/name.prf") << "only stored";
    EXPECT_FALSE(f.Open(dir, kModeRead)) << "a folder is no file";
    EXPECT_FALSE(f.Open(dir + "/missing", kModeRead));

    // Changes stay in memory until flushed; the flush replaces the file whole.
    const Bytes extra = Pattern(300, 8);
    ASSERT_TRUE(f.Open(file, kModeReadWrite));
    ASSERT_EQ(f.Seek(0, SEEK_END), static_cast<std::int64_t>(old.size()));
    ASSERT_TRUE(f.Write(extra.data(), extra.size()));
    EXPECT_EQ(ReadBytes(file), old);
    Bytes both = old;
    both.insert(both.end(), extra.begin(), extra.end());
    // Each failing step of the write leaves the old file, and no stray file beside it.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        bool flushed;
        int failed;
        {
            FaultAt fault(n, EIO);
            flushed = f.Flush();
            failed = fault.failed();
        }
        EXPECT_EQ(Names(dir), std::vector<std::string>{"old.prf"});
        if (!failed) {
            ASSERT_TRUE(flushed);
            break;
        }
        // Only a failing flush of the folder comes after the rename: the write stands.
        EXPECT_EQ(ReadBytes(file), flushed ? both : old);
        if (flushed) {
            WriteBytes(file, old);
            ASSERT_TRUE(f.Write(nullptr, 0));  // still open for writing
            ASSERT_EQ(f.Seek(0, SEEK_END), static_cast<std::int64_t>(both.size()));
            ASSERT_TRUE(f.Seek(-1, SEEK_END) >= 0 && f.Write(&both.back(), 1));  // dirty again
        }
        ASSERT_LT(n, 50);
    }
    EXPECT_EQ(ReadBytes(file), both);
    f.Close();

    // A created file is written at its close, even empty.
    const std::string made = dir + "/new.prf";
    ASSERT_TRUE(f.Open(made, kModeCreate | kModeWrite));
    f.Close();
    EXPECT_TRUE(ReadBytes(made).empty());
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"new.prf", "old.prf"}));
    ASSERT_TRUE(f.Open(made, kModeCreate | kModeWrite));
    ASSERT_TRUE(f.Write(extra.data(), extra.size()));
    f.Close();
    EXPECT_EQ(ReadBytes(made), extra);
}

TEST(StorageFile, AFailingCommitLeavesTheOldFileWhole)
{
    const std::string dir = Folder("commit-fail");
    const std::string file = dir + "/perf.zrp";
    ASSERT_TRUE(WriteTree(file, SampleTree()));
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    const Bytes old = ReadBytes(file);
    int failures = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        bool result;
        int failed;
        {
            FaultAt fault(n, EIO);
            result = UpdateSample(file, true);
            failed = fault.failed();
        }
        EXPECT_EQ(Names(dir), std::vector<std::string>{"perf.zrp"});
        EXPECT_EQ(Mode(file), 0640u);
        if (!failed) {
            ASSERT_TRUE(result);
            EXPECT_EQ(ReadTree(file), UpdatedSample());
            break;
        }
        ++failures;
        // Only a failing flush of the folder comes after the rename: the save stands.
        if (result) {
            EXPECT_EQ(ReadTree(file), UpdatedSample());
        } else {
            EXPECT_EQ(ReadBytes(file), old);
        }
        WriteBytes(file, old);
    }
    EXPECT_GE(failures, 3);  // write, flush, rename at least

    // A failing rename: the answer says so, the changes stay and a later commit lands.
    WriteBytes(file, old);
    StorageFile f;
    ASSERT_TRUE(f.OpenStorage(file));
    ASSERT_TRUE(WriteStream(f, "100", Text("changed")));
    ASSERT_TRUE(f.Remove("sub"));
    {
        FaultAt fault(1, EXDEV, false, static_cast<int>(orbi::riff::FileOp::kRename));
        EXPECT_FALSE(f.Commit());
        EXPECT_EQ(fault.failed(), 1);
    }
    EXPECT_EQ(ReadBytes(file), old);
    EXPECT_TRUE(f.IsModified());
    EXPECT_EQ(Names(dir), std::vector<std::string>{"perf.zrp"});
    ASSERT_TRUE(f.Commit());
    EXPECT_FALSE(f.IsModified());
    EXPECT_EQ(ReadTree(file), UpdatedSample());

    // A file made read-only after it was opened: the commit fails, nothing changes.
    WriteBytes(file, old);
    ASSERT_TRUE(f.OpenStorage(file));
    ASSERT_TRUE(WriteStream(f, "100", Text("changed")));
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    EXPECT_FALSE(f.CloseStorage());
    EXPECT_EQ(ReadBytes(file), old);
    EXPECT_EQ(Mode(file), 0444u);
    EXPECT_EQ(Names(dir), std::vector<std::string>{"perf.zrp"});
}

ORBI_TEST_CHILD(commit_killed)
{
    // args: file, n
    FaultAt fault(std::stoi(args.at(1)), SIGKILL);
    return UpdateSample(args.at(0), true) ? 0 : 1;
}

TEST(StorageFile, AKilledCommitLeavesTheOldOrTheNewFile)
{
    const std::string dir = Folder("commit-killed");
    const std::string file = dir + "/perf.zrp";
    ASSERT_TRUE(WriteTree(file, SampleTree()));
    const Bytes old = ReadBytes(file);
    int kills = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        const int rc = RunChild("commit_killed", {file, std::to_string(n)});
        const Tree now = ReadTree(file);
        if (rc != 128 + SIGKILL) {
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(now, UpdatedSample());
            break;
        }
        ++kills;
        EXPECT_TRUE(now == SampleTree() || now == UpdatedSample());
        if (now == UpdatedSample())
            WriteBytes(file, old);
    }
    EXPECT_GE(kills, 3);
    // Killed commits leave their replacement files; the next commit into the folder
    // removes them.
    WriteBytes(file, old);
    ASSERT_TRUE(UpdateSample(file, true));
    EXPECT_EQ(Names(dir), std::vector<std::string>{"perf.zrp"});
}

}  // namespace
