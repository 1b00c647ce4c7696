/*
 * Checks the RIFF stream layer by comparing the bytes it writes, and what it finds on reading,
 * with files built by the byte helpers. The reading tests share one path: a file is put in the
 * scratch folder, opened, and walked by descending into a chunk and ascending out of it, with
 * MMCKINFO records carrying offsets and sizes from call to call. A child search is bounded by its
 * parent's record, so the parent has to be descended into first. The stream's position is shared
 * state too: a failed descend must leave it where it was, and several tests then go on from there.
 */
#include "platform/riff/riff.h"

#include <cstring>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/riff_bytes.h"

namespace {

using namespace orbi::testing;

// The array reference of length 5 accepts just a four-character literal with its terminator, so a
// shorter id must be padded with spaces, as in "DLS ", or it does not compile.
constexpr FOURCC ID(const char (&s)[5]) { return mmioFOURCC(s[0], s[1], s[2], s[3]); }

// Returns the path, so a test can build a file and open it in two lines. The loops below pass one
// name for all their cases and therefore close the stream before the next case is written.
std::string Fixture(const char* name, const Bytes& bytes)
{
    std::string path = ScratchPath(name);
    WriteBytes(path, bytes);
    return path;
}

TEST(Riff, CreateAndAscendWriteExactSizesAndPadBytes)
{
    std::string path = ScratchPath("written.riff");
    HMMIO h = mmioOpen(path.c_str(), MMIO_CREATE | MMIO_READWRITE);
    ASSERT_NE(h, nullptr);
    MMCKINFO form{}, list{}, name{}, vers{};
    // The form type has to be in the record before the create call, which writes it right after
    // the eight header bytes.
    form.fccType = ID("DLS ");
    ASSERT_EQ(mmioCreateChunk(h, &form, MMIO_CREATERIFF), MMSYSERR_NOERROR);
    list.fccType = ID("INFO");
    ASSERT_EQ(mmioCreateChunk(h, &list, MMIO_CREATELIST), MMSYSERR_NOERROR);
    name.ckid = ID("INAM");
    ASSERT_EQ(mmioCreateChunk(h, &name, 0), MMSYSERR_NOERROR);
    // The RIFF header and type take 12 bytes, the LIST header and type 12 more, and the INAM
    // header 8, so the text starts at 32.
    EXPECT_EQ(name.dwDataOffset, 32u);
    ASSERT_EQ(mmioWrite(h, "abc", 3), 3);
    // Ascending completes the size that was still unknown at creation. Chunks are closed from the
    // inside out, because the size of an enclosing chunk covers the whole of its children, pad
    // bytes included.
    ASSERT_EQ(mmioAscend(h, &name, 0), MMSYSERR_NOERROR);
    // The pad byte is in the file but not in the chunk's own size: the text takes bytes 32 to 34,
    // the pad is byte 35, and the next chunk can start at 36.
    EXPECT_EQ(name.cksize, 3u);
    ASSERT_EQ(mmioAscend(h, &list, 0), MMSYSERR_NOERROR);
    vers.ckid = ID("vers");
    ASSERT_EQ(mmioCreateChunk(h, &vers, 0), MMSYSERR_NOERROR);
    const BYTE v[8] = {0, 0, 2, 0, 0x54, 0xE1, 0x30, 0x01};
    ASSERT_EQ(mmioWrite(h, v, 8), 8);
    ASSERT_EQ(mmioAscend(h, &vers, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioAscend(h, &form, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(mmioClose(h), MMSYSERR_NOERROR);

    // The expected file is built without the stream, so a wrong size or a missing pad shows as a
    // byte difference. It has 52 bytes: the list ends at 36 and "vers" adds a header and 8 bytes,
    // an even length that needs no pad.
    Bytes expected = Riff("DLS ", Cat({List("INFO", Chunk("INAM", Text("abc"))),
                                       Chunk("vers", Bytes(v, v + 8))}));
    EXPECT_EQ(ReadBytes(path), expected);
    EXPECT_EQ(expected[16], 16u);  // the list counts its type, the "INAM" header, 3 bytes and the pad
}

TEST(Riff, DescendFindsByIdListTypeAndFormWithinItsParent)
{
    // Offsets in this file: "fmt " at 12, the list at 22, "data" at 44, "cue " at 56, the end of
    // the form at 66, then "smpl" with its data at 74.
    Bytes file = Cat({Riff("WAVE", Cat({Chunk("fmt ", Text("xy")), List("INFO", Chunk("INAM", Text("n"))),
                                       Chunk("data", Text("odd")), Chunk("cue ", Text("cc"))})),
                      Chunk("smpl", Text("top!"))});
    std::string path = Fixture("find.riff", file);
    HMMIO h = mmioOpen(path.c_str(), MMIO_READ);
    ASSERT_NE(h, nullptr);

    MMCKINFO form{}, ck{}, list{}, name{};
    form.fccType = ID("WAVE");
    ASSERT_EQ(mmioDescend(h, &form, nullptr, MMIO_FINDRIFF), MMSYSERR_NOERROR);
    EXPECT_EQ(form.ckid, FOURCC_RIFF);
    // For a form the data offset is that of its type, at 8, while the position is already past the
    // type, at 12, where the first child starts.
    EXPECT_EQ(form.dwDataOffset, 8u);
    EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), 12);

    // "smpl" lies after the form: a search inside the form must not find it, and leaves
    // the position where it was.
    ck.ckid = ID("smpl");
    EXPECT_EQ(mmioDescend(h, &ck, &form, MMIO_FINDCHUNK), MMIOERR_CHUNKNOTFOUND);
    EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), 12);

    list.fccType = ID("INFO");
    ASSERT_EQ(mmioDescend(h, &list, &form, MMIO_FINDLIST), MMSYSERR_NOERROR);
    name.ckid = ID("INAM");
    ASSERT_EQ(mmioDescend(h, &name, &list, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
    EXPECT_EQ(name.cksize, 1u);
    // Two ascends are needed to get back to the level of the form. The second one puts the
    // position behind the list, at 44, where the search for "data" begins.
    ASSERT_EQ(mmioAscend(h, &name, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioAscend(h, &list, 0), MMSYSERR_NOERROR);

    // Odd "data": three bytes and a pad byte that the walk steps over.
    ck.ckid = ID("data");
    ASSERT_EQ(mmioDescend(h, &ck, &form, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
    EXPECT_EQ(ck.cksize, 3u);
    char buf[4] = {};
    EXPECT_EQ(mmioRead(h, buf, 3), 3);
    EXPECT_STREQ(buf, "odd");
    ASSERT_EQ(mmioAscend(h, &ck, 0), MMSYSERR_NOERROR);
    // With no find flag the next chunk is taken whatever its id. The record still holds "data"
    // from the search before, and the call overwrites it with what it found.
    ASSERT_EQ(mmioDescend(h, &ck, &form, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(ck.ckid, ID("cue "));
    ASSERT_EQ(mmioAscend(h, &ck, 0), MMSYSERR_NOERROR);
    // Not found is the normal end of a walk: the position has reached the end of the form at 66,
    // and "smpl" behind it does not count as a child.
    EXPECT_EQ(mmioDescend(h, &ck, &form, 0), MMIOERR_CHUNKNOTFOUND);

    // Without a parent the search runs over the whole file and steps over the form.
    ASSERT_EQ(mmioSeek(h, 0, SEEK_SET), 0);
    ck.ckid = ID("smpl");
    ASSERT_EQ(mmioDescend(h, &ck, nullptr, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
    EXPECT_EQ(ck.dwDataOffset, file.size() - 4);
    EXPECT_EQ(mmioClose(h), MMSYSERR_NOERROR);
}

TEST(Riff, DamagedChunksFailCleanly)
{
    // One damaged file and the code expected from the descend that first meets the damage. If
    // intoForm is set, the form itself must be sound, and the fault is met among its children.
    struct Case {
        const char* what;
        Bytes file;
        bool intoForm;  // descend into the form first, then look for the next chunk in it
        MMRESULT result;
    };
    // Fewer than eight bytes at the top level count as the end of the file, but leftover bytes
    // inside a form are damage. The size 0xFFFFFFFF tests the arithmetic: the data starts at 20,
    // and 20 + 0xFFFFFFFF in 32 bits would wrap to 19, which looks like an end inside the form.
    // The "junk" case has a good "data" chunk behind the damage, and the search must stop rather
    // than guess where it begins.
    const Case cases[] = {
        {"empty file", {}, false, MMIOERR_CHUNKNOTFOUND},
        {"truncated header", Text("RIFF\x10"), false, MMIOERR_CHUNKNOTFOUND},
        {"form runs past the end of the file", RawChunk("RIFF", 100, Cat({Text("WAVE"), Chunk("data", Text("ab"))})),
         false, MMIOERR_INVALIDFILE},
        {"chunk runs past its form", Riff("WAVE", RawChunk("data", 100, Text("abcd"))), true, MMIOERR_INVALIDFILE},
        {"chunk size 0xFFFFFFFF", Riff("WAVE", RawChunk("data", 0xFFFFFFFFu, Text("abcd"))), true,
         MMIOERR_INVALIDFILE},
        {"list too short for its type", Riff("WAVE", RawChunk("LIST", 2, Text("IN"))), true, MMIOERR_INVALIDFILE},
        {"damaged chunk ahead of the one searched", Riff("WAVE", Cat({RawChunk("junk", 50, Text("ab")),
                                                                     Chunk("data", Text("ab"))})),
         true, MMIOERR_INVALIDFILE},
        {"stray bytes end the form", Riff("WAVE", Cat({Chunk("junk", Text("ab")), Text("xyz")})), true,
         MMIOERR_INVALIDFILE},
        {"chunk runs past the file inside a form that says more", RawChunk("RIFF", 200, Cat({Text("WAVE"),
                                                                                            RawChunk("data", 100, Text("ab"))})),
         false, MMIOERR_INVALIDFILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = Fixture("damaged.riff", c.file);
        HMMIO h = mmioOpen(path.c_str(), MMIO_READ);
        ASSERT_NE(h, nullptr);
        MMCKINFO form{}, ck{};
        form.fccType = ID("WAVE");
        const MMCKINFO* parent = nullptr;
        if (c.intoForm) {
            ASSERT_EQ(mmioDescend(h, &form, nullptr, MMIO_FINDRIFF), MMSYSERR_NOERROR);
            parent = &form;
            ck.ckid = ID("data");
            EXPECT_EQ(mmioDescend(h, &ck, parent, MMIO_FINDCHUNK), c.result);
            // The failed search puts the position back to the form's first child, even when it had
            // already passed a good chunk, as in the stray bytes case.
            EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), 12);
        } else {
            EXPECT_EQ(mmioDescend(h, &form, nullptr, MMIO_FINDRIFF), c.result);
            EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), 0);
        }
        mmioClose(h);
    }
}

// The tree check finds every place where sizes do not hold, with the lists it lies in,
// and a walk tells the end of a list from a damaged chunk.
TEST(Riff, TreeCheckNamesEveryDamagedPlace)
{
    // This list takes 44 bytes: 12 for header and type, 10 for "a   " with its pad, and 22 for the
    // nested list. The offsets expected below count on that length.
    const Bytes sound = List("good", Cat({Chunk("a   ", Text("x")), List("deep", Chunk("b   ", Text("yz")))}));
    // The three vectors run in parallel, one entry for each expected fault, in file order.
    struct Case {
        const char* what;
        Bytes body;
        std::vector<int> kinds;
        std::vector<std::int64_t> offsets;
        std::vector<std::size_t> depths;  // lists the fault lies in, the form included
    };
    // Offsets are those of the place where the fault begins, counted from the start of the file.
    // In "two faults" the first list takes 20 bytes from 12, so the second starts at 32, its
    // children at 44, and the stray bytes follow the empty chunk at 52.
    const Case cases[] = {
        {"sound", Cat({sound, Chunk("tail", Text("t"))}), {}, {}, {}},
        // The damaged list's siblings after it cannot be found; its parent goes on.
        {"chunk past its list", Cat({List("outr", Cat({RawChunk("bad ", 40, Text("abcd")), Chunk("lost", {})})),
                                     Chunk("next", Text("n"))}),
         {MMFAULT_PASTPARENT}, {24}, {2}},
        {"list too short", Cat({sound, RawChunk("LIST", 2, Text("ab"))}), {MMFAULT_SHORTLIST}, {12 + 44}, {1}},
        {"stray bytes", Cat({List("outr", Cat({Chunk("a   ", Text("x")), Text("abc")})), sound}),
         {MMFAULT_STRAY}, {12 + 12 + 10}, {2}},
        {"two faults", Cat({List("one ", RawChunk("bad ", 99, {})), List("two ", Cat({Chunk("ok  ", {}), Text("zz")}))}),
         {MMFAULT_PASTPARENT, MMFAULT_STRAY}, {24, 12 + 20 + 12 + 8}, {2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = Fixture("tree.riff", Riff("TEST", c.body));
        HMMIO h = mmioOpen(path.c_str(), MMIO_READ);
        ASSERT_NE(h, nullptr);
        MMCKINFO form{};
        form.fccType = ID("TEST");
        ASSERT_EQ(mmioDescend(h, &form, nullptr, MMIO_FINDRIFF), MMSYSERR_NOERROR);
        const std::vector<MMFAULT> faults = mmioCheckTree(h, &form);
        // The check reads the whole tree but puts the position back, so a caller can go on walking
        // from the first child.
        EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), 12);
        // This has to stop the test on a mismatch, because the loop below indexes the expected
        // vectors by the number of faults found.
        ASSERT_EQ(faults.size(), c.kinds.size());
        for (std::size_t i = 0; i < faults.size(); ++i) {
            EXPECT_EQ(faults[i].kind, c.kinds[i]);
            EXPECT_EQ(faults[i].offset, c.offsets[i]);
            EXPECT_EQ(faults[i].within.size(), c.depths[i]);
            EXPECT_EQ(faults[i].within[0].ck.fccType, ID("TEST"));
        }
        // A walk of the damaged list ends with the damage, never as if the list ended.
        if (!faults.empty() && faults[0].within.size() == 2) {
            // The record stored in the fault is complete enough to serve as the parent of a new
            // walk. The four bytes added to its data offset skip the list type and lead to the
            // first child.
            MMCKINFO list = faults[0].within[1].ck, ck{};
            ASSERT_EQ(mmioSeek(h, list.dwDataOffset + 4, SEEK_SET), list.dwDataOffset + 4);
            MMRESULT r;
            while ((r = mmioDescend(h, &ck, &list, 0)) == MMSYSERR_NOERROR)
                mmioAscend(h, &ck, 0);
            EXPECT_EQ(r, MMIOERR_INVALIDFILE);
        }
        mmioClose(h);
    }
    // The first fault names its chunk and its place.
    std::string path = Fixture("tree.riff", Riff("TEST", Cat({sound, List("outr", RawChunk("bad ", 40, Text("ab")))})));
    HMMIO h = mmioOpen(path.c_str(), MMIO_READ);
    MMCKINFO form{};
    form.fccType = ID("TEST");
    ASSERT_EQ(mmioDescend(h, &form, nullptr, MMIO_FINDRIFF), MMSYSERR_NOERROR);
    const std::vector<MMFAULT> faults = mmioCheckTree(h, &form);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].ckid, ID("bad "));
    EXPECT_EQ(faults[0].cksize, 40u);
    EXPECT_EQ(faults[0].index, 0);
    EXPECT_EQ(faults[0].within[1].ck.fccType, ID("outr"));
    // Indexes count from 0 among the children of one parent: "outr" comes second in the form,
    // after the sound list, and the bad chunk is first in "outr".
    EXPECT_EQ(faults[0].within[1].index, 1);
    // The limit is where the enclosing list ends: "outr" starts at 56, its data at 64, and its 14
    // bytes (type, header and two bytes) end at 78.
    EXPECT_EQ(faults[0].limit, static_cast<std::int64_t>(12 + 44 + 8 + 14));
    mmioClose(h);
}

// A cut file: with cut chunks accepted, what lies before the end of the file is read,
// and the chunks that the end cuts are marked; a size a reader corrects is used.
TEST(Riff, CutChunksAndCorrectedSizes)
{
    const Bytes whole = Riff("TEST", Cat({Chunk("head", Text("hh")), List("body", Cat({Chunk("one ", Text("1111")),
                                                                                       Chunk("two ", Text("2222"))}))}));
    // The whole file has 58 bytes. Without the last three it ends at 55, so the form and the list
    // lose their ends, and "two ", with its data at 54, keeps one byte of four.
    const Bytes cut(whole.begin(), whole.end() - 3);
    std::string path = Fixture("cut.riff", cut);
    HMMIO h = mmioOpen(path.c_str(), MMIO_READ);
    ASSERT_NE(h, nullptr);
    MMCKINFO form{}, list{}, ck{};
    form.fccType = ID("TEST");
    EXPECT_EQ(mmioDescend(h, &form, nullptr, MMIO_FINDRIFF), MMIOERR_INVALIDFILE);
    // The refused descend left the position at 0, so the same call can be repeated once cut chunks
    // are accepted.
    mmioAcceptCut(h, true);
    ASSERT_EQ(mmioDescend(h, &form, nullptr, MMIO_FINDRIFF), MMSYSERR_NOERROR);
    EXPECT_EQ(form.dwFlags, MMIO_CUT);
    // A cut chunk gets the size that is really there, here 55 - 8 = 47, so that reading by it
    // stays within the file.
    EXPECT_EQ(form.cksize, cut.size() - 8);
    const std::vector<MMFAULT> faults = mmioCheckTree(h, &form);
    ASSERT_EQ(faults.size(), 2u);  // the list and its last chunk are cut, nothing else
    EXPECT_EQ(faults[0].kind, MMFAULT_CUT);
    EXPECT_EQ(faults[0].fccType, ID("body"));
    EXPECT_EQ(faults[1].kind, MMFAULT_CUT);
    EXPECT_EQ(faults[1].ckid, ID("two "));
    // The fault reports the size written in the header, 4, while descending into the same chunk
    // below gives the 1 byte present.
    EXPECT_EQ(faults[1].cksize, 4u);
    list.fccType = ID("body");
    ASSERT_EQ(mmioDescend(h, &list, &form, MMIO_FINDLIST), MMSYSERR_NOERROR);
    ASSERT_EQ(mmioDescend(h, &ck, &list, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(ck.dwFlags, 0u);
    mmioAscend(h, &ck, 0);
    ASSERT_EQ(mmioDescend(h, &ck, &list, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(ck.dwFlags, MMIO_CUT);
    EXPECT_EQ(ck.cksize, 1u);
    mmioAscend(h, &ck, 0);
    // Because the list was shortened to the end of the file as well, the walk ends in the normal
    // way after the cut chunk and not with damage.
    EXPECT_EQ(mmioDescend(h, &ck, &list, 0), MMIOERR_CHUNKNOTFOUND);
    mmioClose(h);

    // A chunk past its parent stays damaged even with cut chunks accepted; a corrected
    // size makes it whole.
    const Bytes lying = Riff("TEST", Cat({RawChunk("ptbl", 40, Text("abcd")), Chunk("next", Text("nn"))}));
    // The data of "ptbl" starts at 20 and claims to reach 60, but the form ends at 34 and is
    // itself complete, so the size is a wrong one and not the mark of a cut file.
    path = Fixture("lying.riff", lying);
    h = mmioOpen(path.c_str(), MMIO_READ);
    mmioAcceptCut(h, true);
    ASSERT_EQ(mmioDescend(h, &form, nullptr, MMIO_FINDRIFF), MMSYSERR_NOERROR);
    EXPECT_EQ(mmioDescend(h, &ck, &form, 0), MMIOERR_INVALIDFILE);
    // The size is corrected by the offset of the chunk's header, 12. The stream was opened for
    // reading, so the file keeps its wrong size and the correction holds for later calls on this
    // stream.
    mmioCorrectSize(h, 12, 4);
    EXPECT_TRUE(mmioCheckTree(h, &form).empty());
    ASSERT_EQ(mmioDescend(h, &ck, &form, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(ck.cksize, 4u);
    mmioAscend(h, &ck, 0);
    ASSERT_EQ(mmioDescend(h, &ck, &form, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(ck.ckid, ID("next"));
    mmioClose(h);
}

TEST(Riff, MissingPadByteAtTheEndIsTolerated)
{
    // The form's size counts three data bytes; the pad byte is absent from the file.
    Bytes file = RawChunk("RIFF", 4 + 8 + 3, Cat({Text("WAVE"), RawChunk("data", 3, Text("abc"))}));
    std::string path = Fixture("nopad.riff", file);
    HMMIO h = mmioOpen(path.c_str(), MMIO_READ);
    ASSERT_NE(h, nullptr);
    MMCKINFO form{}, ck{};
    form.fccType = ID("WAVE");
    ASSERT_EQ(mmioDescend(h, &form, nullptr, MMIO_FINDRIFF), MMSYSERR_NOERROR);
    ck.ckid = ID("data");
    ASSERT_EQ(mmioDescend(h, &ck, &form, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
    EXPECT_EQ(ck.cksize, 3u);
    ASSERT_EQ(mmioAscend(h, &ck, 0), MMSYSERR_NOERROR);
    // Rounding the odd size up would lead to 24, one past the end of the form at 23. That has to
    // count as the end, not as damage.
    EXPECT_EQ(mmioDescend(h, &ck, &form, 0), MMIOERR_CHUNKNOTFOUND);
    mmioClose(h);
}

TEST(Riff, SizesAndOffsetsBeyond32BitsAreRefused)
{
    std::string path = ScratchPath("big.riff");
    HMMIO h = mmioOpen(path.c_str(), MMIO_CREATE | MMIO_READWRITE);
    ASSERT_NE(h, nullptr);

    // A chunk whose data grew past 4 GiB cannot be closed (sparse file, nothing stored).
    MMCKINFO ck{};
    ck.ckid = ID("data");
    ASSERT_EQ(mmioCreateChunk(h, &ck, 0), MMSYSERR_NOERROR);
    // The data starts at 8, so this position is exactly 4 GiB into it. The byte written next makes
    // the size 0x100000001, which a 32-bit size field cannot hold.
    ASSERT_EQ(mmioSeek(h, 0x100000008ll, SEEK_SET), 0x100000008ll);
    ASSERT_EQ(mmioWrite(h, "x", 1), 1);
    EXPECT_EQ(mmioAscend(h, &ck, 0), MMIOERR_OUTOFRANGE);

    // A chunk whose data would start past 4 GiB cannot be created or descended into.
    MMCKINFO far{};
    far.ckid = ID("late");
    // The header would still start below 4 GiB, but its eight bytes end at 0x100000002, too large
    // for the 32-bit data offset.
    ASSERT_GE(mmioSeek(h, 0xFFFFFFFAll, SEEK_SET), 0);
    EXPECT_EQ(mmioCreateChunk(h, &far, 0), MMIOERR_OUTOFRANGE);
    ASSERT_GE(mmioSeek(h, 0x100000010ll, SEEK_SET), 0);
    // The header is written as plain bytes, since creating a chunk here is refused. It is a valid
    // empty chunk, so the descend can fail just because of its offset.
    ASSERT_EQ(mmioWrite(h, "late\0\0\0\0", 8), 8);
    ASSERT_GE(mmioSeek(h, 0x100000010ll, SEEK_SET), 0);
    EXPECT_EQ(mmioDescend(h, &far, nullptr, 0), MMIOERR_OUTOFRANGE);
    EXPECT_EQ(mmioFileSize(h), 0x100000018ll);
    mmioClose(h);
    ::unlink(path.c_str());
}

TEST(Riff, ReadsSeeTheStreamsOwnWrites)
{
    std::string path = ScratchPath("rw.bin");
    HMMIO h = mmioOpen(path.c_str(), MMIO_CREATE | MMIO_READWRITE);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(mmioWrite(h, "abcdef", 6), 6);
    char buf[8] = {};
    ASSERT_EQ(mmioSeek(h, 0, SEEK_SET), 0);
    ASSERT_EQ(mmioRead(h, buf, 2), 2);  // fills the read-ahead buffer
    ASSERT_EQ(mmioSeek(h, 1, SEEK_SET), 1);
    // This write falls inside the range already read ahead. If the buffer kept its old bytes, the
    // read from 0 would give "abcdef" again.
    ASSERT_EQ(mmioWrite(h, "XY", 2), 2);
    ASSERT_EQ(mmioSeek(h, 0, SEEK_SET), 0);
    std::memset(buf, 0, sizeof buf);
    // Asking for more than is left gives the six bytes there are, and the read after it gives 0,
    // not -1. The cleared buffer supplies the terminator for the string comparison.
    EXPECT_EQ(mmioRead(h, buf, 8), 6);
    EXPECT_STREQ(buf, "aXYdef");
    EXPECT_EQ(mmioRead(h, buf, 8), 0);
    EXPECT_EQ(mmioSeek(h, -1, SEEK_SET), -1);
    EXPECT_EQ(mmioSeek(h, -2, SEEK_END), 4);
    mmioClose(h);

    // A large read bypasses the buffer and still continues where the small reads stopped.
    Bytes big(100000);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i * 7);
    WriteBytes(path, big);
    h = mmioOpen(path.c_str(), MMIO_READ);
    ASSERT_NE(h, nullptr);
    Bytes got(big.size());
    ASSERT_EQ(mmioRead(h, got.data(), 10), 10);
    ASSERT_EQ(mmioRead(h, got.data() + 10, 50000), 50000);
    ASSERT_EQ(mmioRead(h, got.data() + 50010, 100), 100);
    // The reads before it took 10 + 50000 + 100 = 50110 bytes, which leaves 49890 of the 60000
    // asked for.
    ASSERT_EQ(mmioRead(h, got.data() + 50110, 60000), 49890);
    EXPECT_EQ(got, big);
    mmioClose(h);
}

TEST(Riff, OpenModesAndWriteFailures)
{
    std::string missing = ScratchPath("no-such-file");
    EXPECT_EQ(mmioOpen(missing.c_str(), MMIO_READ), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(mmioOpen(ScratchDir().c_str(), MMIO_READ), nullptr);
    EXPECT_EQ(mmioOpen("", MMIO_READ), nullptr);
    // Creating needs write access, so a mode that asks for reading alone is refused.
    EXPECT_EQ(mmioOpen(missing.c_str(), MMIO_READ | MMIO_CREATE), nullptr);

    std::string path = Fixture("exists.bin", Text("abcd"));
    EXPECT_EQ(mmioOpen(path.c_str(), MMIO_CREATE | MMIO_WRITE | MMIO_EXCLUSIVE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

    HMMIO h = mmioOpen(path.c_str(), MMIO_READ);
    ASSERT_NE(h, nullptr);
    // The failed write is remembered by the stream: the close below reports it, though a caller
    // may have ignored the -1.
    EXPECT_EQ(mmioWrite(h, "x", 1), -1);
    MMCKINFO ck{};
    ck.ckid = ID("data");
    EXPECT_EQ(mmioCreateChunk(h, &ck, 0), MMIOERR_CANNOTWRITE);
    EXPECT_EQ(mmioClose(h), MMIOERR_CANNOTWRITE);

    h = mmioOpen(path.c_str(), MMIO_WRITE);
    ASSERT_NE(h, nullptr);
    char c;
    EXPECT_EQ(mmioRead(h, &c, 1), -1);
    // Finding chunks means reading headers, so a stream open for writing alone gives a parameter
    // error, which cannot be mistaken for the end of the chunks.
    EXPECT_EQ(mmioDescend(h, &ck, nullptr, 0), MMSYSERR_INVALPARAM);
    // A failed read, unlike a failed write, does not make the close fail, because no data was
    // lost.
    EXPECT_EQ(mmioClose(h), MMSYSERR_NOERROR);

    // A device that is always full: the failed write makes the chunk and the close fail.
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "/dev/full is not available";
    h = mmioOpen("/dev/full", MMIO_WRITE);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(mmioCreateChunk(h, &ck, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(mmioAscend(h, &ck, 0), MMSYSERR_NOERROR);  // never created: nothing to fix
    EXPECT_EQ(mmioClose(h), MMIOERR_CANNOTWRITE);
}

}  // namespace
