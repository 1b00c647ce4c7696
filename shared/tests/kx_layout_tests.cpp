// Offset and width of every field of every shared engine record, against the
// published layouts, and a check that each record's fields tile it byte for byte.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/kx_articulation.h"
#include "shared/kx_block.h"
#include "shared/kx_instrument.h"
#include "shared/kx_loadreq.h"
#include "shared/kx_mixer.h"
#include "shared/kx_requests.h"
#include "shared/kx_voice.h"

namespace {

using namespace orbi::kx;

// One row of a layout table: what the compiler produced beside what is expected, kept apart so
// that a failure can print both numbers.
struct Field {
    const char* name;
    std::size_t offset;  // as compiled
    std::size_t width;
    std::size_t wantOffset;  // as published
    std::size_t wantWidth;
};

// Takes offset and width from the real struct and the expected pair from the table. The member
// name becomes the printed name, so a renamed member breaks the build here instead of leaving a
// stale row. It is undefined again once the tables are done.
#define F(T, f, off, w) Field{#f, offsetof(T, f), sizeof(T::f), (off), (w)}

// Every field at its published offset and width; sorted by offset, the fields cover
// the record without gap or overlap (fields sharing one offset are aliases of one slot).
void CheckRecord(const char* record, std::size_t size, std::vector<Field> fields)
{
    // Adds the record name to each failure below, since names such as flags or size occur in
    // several records.
    SCOPED_TRACE(record);
    for (const Field& f : fields) {
        EXPECT_EQ(f.offset, f.wantOffset) << f.name;
        EXPECT_EQ(f.width, f.wantWidth) << f.name;
    }
    // The sort must be stable: fields that share an offset stay in the order listed, and the first
    // of them is the one whose width is counted below.
    std::stable_sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.offset < b.offset; });
    std::size_t end = 0;
    // No field can start at SIZE_MAX, so the first field, at offset 0, is not mistaken for an
    // alias.
    std::size_t lastOffset = SIZE_MAX;
    for (const Field& f : fields) {
        // The width of an alias was already checked in the loop above; counting it here too would
        // report an overlap that is intended.
        if (f.offset == lastOffset)
            continue;  // an alias of the previous slot
        // A member left out of a table shows up here as a gap before its successor, so a new
        // struct member needs a row of its own.
        EXPECT_EQ(f.offset, end) << "gap or overlap before " << f.name;
        // Continues from where this field really ends rather than from the expected end, so one
        // gap causes one failure and not a chain of them.
        end = f.offset + f.width;
        lastOffset = f.offset;
    }
    // Catches padding at the end of the struct, or a last member that has no row, neither of which
    // the loop can see.
    EXPECT_EQ(end, size) << "fields do not reach the end of the record";
}

TEST(KxLayout, Articulation)
{
    using T = tagKXArticulation;
    // Twenty-four 4-byte words fill 0 to 95, four single bytes fill 96 to 99, and ten more words
    // end at 140. The four bytes together take one word, so the words after them stay on multiples
    // of 4.
    CheckRecord("tagKXArticulation", sizeof(T), {
        F(T, size, 0, 4), F(T, lfo3Frequency, 4, 4), F(T, eg3AttackTime, 8, 4),
        F(T, lfo1InternalDepth, 12, 4), F(T, lfo3InternalDepth, 16, 4), F(T, lfo1ControlDepth, 20, 4),
        F(T, lfo3ControlDepth, 24, 4), F(T, eg1AttackTime, 28, 4), F(T, eg1Decay1Time, 32, 4),
        F(T, eg1SustainLevel, 36, 4), F(T, eg1ReleaseTime, 40, 4), F(T, envModulation, 44, 4),
        F(T, lfo1Frequency, 48, 4), F(T, eg2AttackTime, 52, 4), F(T, eg2Decay1Time, 56, 4),
        F(T, eg2SustainLevel, 60, 4), F(T, eg2ReleaseTime, 64, 4), F(T, lfo2ControlDepth, 68, 4),
        F(T, lfo2Frequency, 72, 4), F(T, lfo2InternalDepth, 76, 4), F(T, eg1Decay2Time, 80, 4),
        F(T, eg1PreAttackLevel, 84, 4), F(T, eg2Decay2Time, 88, 4), F(T, eg2PreAttackLevel, 92, 4),
        F(T, velocityResponse, 96, 1), F(T, releaseVelocityResponse, 97, 1), F(T, velocityCurveScaling, 98, 1),
        F(T, attenThreshold, 99, 1), F(T, engineModel, 100, 4), F(T, sampleStartOffset, 104, 4),
        F(T, keyboardWord, 108, 4), F(T, lfoControlWord, 112, 4), F(T, eg3Depth, 116, 4),
        F(T, outputWord, 120, 4), F(T, upperVelocity, 124, 4), F(T, releaseHoldWord, 128, 4),
        F(T, filterWordA, 132, 4), F(T, filterWordB, 136, 4),
    });
    // Other layouts depend on this size: tagParameters embeds the record at 40 and continues with
    // sampleRate at 40 + 140 = 180.
    EXPECT_EQ(sizeof(T), 140u);
}

TEST(KxLayout, InstrumentRecords)
{
    {
        using T = tagKXLoop;
        CheckRecord("tagKXLoop", sizeof(T), {F(T, size, 0, 4), F(T, type, 4, 4), F(T, start, 8, 4), F(T, length, 12, 4)});
    }
    {
        using T = tagKXDimension;
        // The record is 8 bytes, and five of them make up the 40-byte dimensions array of
        // tagKXLinkBlock.
        CheckRecord("tagKXDimension", sizeof(T), {F(T, controller, 0, 1), F(T, bitCount, 1, 1), F(T, startBit, 2, 1),
                                                   F(T, mask, 3, 1), F(T, reserved, 4, 4)});
    }
    {
        using T = tagKXLinkBlock;
        // 4 bytes of count, 5 dimensions of 8 and 32 wave numbers of 4 add up to 172.
        CheckRecord("tagKXLinkBlock", sizeof(T), {F(T, caseCount, 0, 4), F(T, dimensions, 4, 40), F(T, caseWave, 44, 128)});
        EXPECT_EQ(sizeof(T), 172u);
    }
    {
        using T = tagKXKeyRegion;
        // The link block comes first and is followed by 32 addresses of 4 bytes, one beside each
        // of the 32 wave numbers: 172 + 128 = 300.
        CheckRecord("tagKXKeyRegion", sizeof(T), {F(T, link, 0, 172), F(T, cases, 172, 128)});
        EXPECT_EQ(sizeof(T), 300u);
    }
    {
        using T = tagRegion;
        // Needs a packed struct: with natural alignment the compiler would move articulationServer
        // from 2 to 4, and the fields behind it would follow.
        CheckRecord("tagRegion", sizeof(T), {
            F(T, flags, 0, 2), F(T, articulationServer, 2, 4), F(T, articulation, 6, 4), F(T, keyLow, 10, 2),
            F(T, keyHigh, 12, 2), F(T, velocityLow, 14, 2), F(T, velocityHigh, 16, 2), F(T, regionOptions, 18, 2),
            F(T, keyGroup, 20, 2), F(T, waveServer, 22, 4), F(T, wave, 26, 4),
        });
        EXPECT_EQ(sizeof(T), 30u);
    }
    {
        using T = tagParameters;
        // Two-byte fields come in pairs here, at 4 and 28, so the words after them keep their
        // 4-byte alignment. The table treats art as one field; its inner layout is covered by the
        // articulation test.
        CheckRecord("tagParameters", sizeof(T), {
            F(T, sampleHeaderSize, 0, 4), F(T, unityNote, 4, 2), F(T, fineTune, 6, 2), F(T, attenuation, 8, 4),
            F(T, crossfade, 12, 4), F(T, loopCount, 16, 4), F(T, loopsServer, 20, 4), F(T, loops, 24, 4),
            F(T, legacyKind, 28, 2), F(T, drumPan, 30, 2), F(T, linkChannel, 32, 4), F(T, poolWave, 36, 4),
            F(T, art, 40, 140), F(T, sampleRate, 180, 4),
        });
        EXPECT_EQ(sizeof(T), 184u);
    }
    {
        using T = tagGlobalParms;
        // The 4-byte attenuation sits at 2. Natural alignment would push it to 4 and grow the
        // record past the 12 bytes that tagKXWave sets aside for it at 564.
        CheckRecord("tagGlobalParms", sizeof(T), {F(T, effectsSend, 0, 2), F(T, attenuation, 2, 4), F(T, fineTune, 6, 2),
                                                   F(T, bendRange, 8, 2), F(T, pedalWord, 10, 2)});
    }
    {
        using T = tagKXWave;
        // Both address tables hold 128 entries and have a spare area of 128 bytes behind them, so
        // the second starts at 584 + 512 + 128 = 1224. The single channel byte at 1868 then puts
        // each address after it on an odd offset.
        CheckRecord("tagKXWave", sizeof(T), {
            F(T, flags, 0, 2), F(T, name, 2, 256), F(T, path, 258, 256), F(T, guid, 514, 16),
            F(T, streamSource, 530, 4), F(T, reserved534, 534, 2), F(T, memorySize, 536, 4),
            F(T, mappingSize, 540, 4), F(T, sampleCount, 544, 4), F(T, waveTable, 548, 4),
            F(T, regionCount, 552, 4), F(T, bank, 556, 4), F(T, program, 560, 4), F(T, globalParms, 564, 12),
            F(T, reserved576, 576, 8), F(T, keyRegionsServer, 584, 512), F(T, keyRegionsServerSpare, 1096, 128),
            F(T, keyRegions, 1224, 512), F(T, keyRegionsSpare, 1736, 128), F(T, handle, 1864, 4),
            F(T, channel, 1868, 1), F(T, self, 1869, 4), F(T, selfServer, 1873, 4), F(T, nextServer, 1877, 4),
            F(T, next, 1881, 4), F(T, poolBitmap, 1885, 4),
        });
        // The odd size means that in an array of these records every second one would start at an
        // odd address, so code must not count on aligned fields.
        EXPECT_EQ(sizeof(T), 1889u);
    }
    {
        using T = tagKXDeck;
        // reserved1 only fills the second byte, after which the words run from offset 2 and stay
        // two bytes off a multiple of 4. The loop state is four 16-bit values, from 68 to 76.
        CheckRecord("tagKXDeck", sizeof(T), {
            F(T, flags, 0, 1), F(T, reserved1, 1, 1), F(T, sampleRate, 2, 4), F(T, dataSize, 6, 4),
            F(T, lengthPerChannel, 10, 4), F(T, dataOffset, 14, 4), F(T, streamOffset, 18, 4),
            F(T, firstPacketOffset, 22, 4), F(T, refillMargin, 26, 4), F(T, packetCoding, 30, 4),
            F(T, kxavWord1, 34, 4), F(T, samplesPerPacket, 38, 4), F(T, packetCount, 42, 4),
            F(T, packetDataOffset, 46, 4), F(T, kxavWord5, 50, 4), F(T, kxavWord6, 54, 4),
            F(T, loopStartPacket, 58, 4), F(T, loopEndPacket, 62, 4), F(T, loopStatePresent, 66, 1),
            F(T, loopStateByte, 67, 1), F(T, loopState, 68, 8), F(T, packets, 76, 4), F(T, firstSchemeLeft, 80, 1),
            F(T, firstSchemeRight, 81, 1), F(T, preloadBytes, 82, 4), F(T, leftServer, 86, 4), F(T, left, 90, 4),
            F(T, rightServer, 94, 4), F(T, right, 98, 4), F(T, streamSource, 102, 4),
        });
        EXPECT_EQ(sizeof(T), 106u);
    }
    {
        using T = tagFileInfo;
        // Twelve 4-byte words. KxLoadReqCommand leaves exactly 48 bytes for its info member, so
        // growing this record would also move the members that follow it there.
        CheckRecord("tagFileInfo", sizeof(T), {
            F(T, recordSize, 0, 4), F(T, streamsNeeded, 4, 4), F(T, wavesUsed, 8, 4), F(T, instruments, 12, 4),
            F(T, regions, 16, 4), F(T, cells, 20, 4), F(T, loops, 24, 4), F(T, streamBufferBytes, 28, 4),
            F(T, engineMemoryBytes, 32, 4), F(T, instrumentIndex, 36, 4), F(T, poolEntries, 40, 4),
            F(T, bitmapRef, 44, 4),
        });
        EXPECT_EQ(sizeof(T), 48u);
    }
}

TEST(KxLayout, Voice)
{
    using T = tagKXVoice;
    // filterState and eg2AttackRate are both listed at 76: two names for one word, which the
    // tiling check counts once. The 8-byte masks at 192 and 200 and the 16-byte scratch at 208
    // fall on multiples of their own size, so a field inserted before them would also disturb
    // their alignment within the record.
    CheckRecord("tagKXVoice", sizeof(T), {
        F(T, sampleData, 0, 4), F(T, windowEnd, 4, 4), F(T, loopBytes, 8, 4), F(T, position, 12, 4),
        F(T, pitchStep, 16, 4), F(T, eg1Level, 20, 4), F(T, eg1Rate, 24, 4), F(T, gain, 28, 4),
        F(T, gainSlope, 32, 4), F(T, state, 36, 2), F(T, eg1SustainLevel, 38, 2), F(T, eg1PeakLevel, 40, 2),
        F(T, eg1AttackRate, 42, 2), F(T, eg1DecayRate, 44, 2), F(T, eg1SustainRate, 46, 2),
        F(T, eg1ReleaseRate, 48, 2), F(T, keyHeld, 50, 2), F(T, channel, 52, 2), F(T, key, 54, 2),
        F(T, pitchRaw, 56, 2), F(T, oneShot, 58, 2), F(T, pitchBase, 60, 4), F(T, lfo3Shift, 64, 2),
        F(T, lfo3Source, 66, 2), F(T, lfo3Kind, 68, 2), F(T, outShift, 70, 2), F(T, volume, 72, 2),
        F(T, kernelIndex, 74, 2), F(T, filterState, 76, 2), F(T, eg2AttackRate, 76, 2), F(T, ownIndex, 78, 2),
        F(T, streamOrCount, 80, 4), F(T, ringByteMask, 84, 4), F(T, ringPosMask, 88, 4), F(T, refillLead, 92, 4),
        F(T, reserved96, 96, 4), F(T, refillMargin, 100, 4), F(T, reserved104, 104, 4), F(T, playFlags, 108, 2),
        F(T, playFlags2, 110, 2), F(T, streamValue, 112, 4), F(T, ringBytes, 116, 4), F(T, streamRecord, 120, 4),
        F(T, instrumentBase, 124, 4), F(T, streamRecord2, 128, 4), F(T, instrumentBase2, 132, 4),
        F(T, articulation, 136, 4), F(T, globalParms, 140, 4), F(T, keyRegions, 144, 4),
        F(T, instrumentLink, 148, 4), F(T, nextVoice, 152, 4), F(T, refillCount, 156, 2), F(T, reserved158, 158, 2),
        F(T, loopEnd, 160, 4), F(T, voiceFlags, 164, 4), F(T, volumeRamp, 168, 2), F(T, volumeRampPrev, 170, 2),
        F(T, pendingOut, 172, 4), F(T, panTargetL, 176, 2), F(T, panL, 178, 2), F(T, panTargetR, 180, 2),
        F(T, panR, 182, 2), F(T, attenGain, 184, 2), F(T, velocity, 186, 2), F(T, mixerOffset, 188, 4),
        F(T, wordMask, 192, 8), F(T, lowMask, 200, 8), F(T, scratch, 208, 16), F(T, resonanceRamp, 224, 4),
        F(T, filterScratch, 228, 4), F(T, svfLowPrev, 232, 8), F(T, svfBand, 240, 8), F(T, svfLow, 248, 8),
        F(T, eg2Level, 256, 4), F(T, eg2Rate, 260, 4), F(T, eg2Out, 264, 4), F(T, eg2Slope, 268, 4),
        F(T, eg2State, 272, 2), F(T, eg2SustainLevel, 274, 2), F(T, eg2PeakLevel, 276, 2),
        F(T, eg2DecayRate, 278, 2), F(T, eg2SustainRate, 280, 2), F(T, eg2ReleaseRate, 282, 2),
        F(T, cutoffBase, 284, 2), F(T, cutoffRamp, 286, 2), F(T, resonanceGain, 288, 2),
        F(T, volumeBeforeResonance, 290, 2), F(T, resonanceTarget, 292, 4), F(T, lfo3Rate, 296, 2),
        F(T, lfo3Value, 298, 2), F(T, lfo3Down, 300, 1), F(T, lfo3ShiftAfterDelay, 301, 1),
        F(T, lfo3RateAfterDelay, 302, 2), F(T, portState, 304, 4), F(T, keyGroup, 308, 4), F(T, mixerPair, 312, 4),
        F(T, volumeTarget, 316, 2), F(T, cutoffTarget, 318, 2), F(T, lfo2Shift, 320, 2), F(T, reserved322, 322, 2),
        F(T, lfo2Kind, 324, 2), F(T, lfo2Rate, 326, 2), F(T, lfo2Value, 328, 2), F(T, lfo2Down, 330, 1),
        F(T, lfo2ShiftAfterDelay, 331, 1), F(T, lfo2RateAfterDelay, 332, 2), F(T, lfo2On, 334, 2),
        F(T, lfo1Shift, 336, 2), F(T, lfo1Controlled, 338, 2), F(T, lfo1Kind, 340, 2), F(T, lfo1Rate, 342, 2),
        F(T, lfo1Value, 344, 2), F(T, lfo1Down, 346, 1), F(T, lfo1ShiftAfterDelay, 347, 1),
        F(T, lfo1RateAfterDelay, 348, 2), F(T, lfo1On, 350, 2), F(T, svf2LowPrev, 352, 8), F(T, svf2Band, 360, 8),
        F(T, svf2Low, 368, 8), F(T, reserved376, 376, 8),
    });
    // Checks the size of the whole voice table rather than of one record: 384 bytes times 160
    // voices is 61440. A change of either factor shows up here.
    EXPECT_EQ(sizeof(T) * kVoices, 61440u);
}

TEST(KxLayout, VoiceStream)
{
    using T = tagKXVoiceStream;
    // Single bytes come in pairs, at 48 and 74, so the 4-byte fields after them begin at 50 and 76
    // + 10 = 86 is reached by the loop state and its restart word. reserved26 and reserved114 must
    // stay listed, or the tiling check reports gaps.
    CheckRecord("tagKXVoiceStream", sizeof(T), {
        F(T, flags, 0, 2), F(T, dataStart, 2, 4), F(T, readOffset, 6, 4), F(T, bytesLeft, 10, 4),
        F(T, refillBytes, 14, 4), F(T, repeatCount, 18, 4), F(T, ringWrite, 22, 4), F(T, reserved26, 26, 2),
        F(T, ringServer, 28, 4), F(T, ring, 32, 4), F(T, packetCoding, 36, 4), F(T, samplesPerPacket, 40, 4),
        F(T, packetsLeft, 44, 4), F(T, nextSchemeLeft, 48, 1), F(T, nextSchemeRight, 49, 1),
        F(T, loopLength, 50, 4), F(T, loopRemaining, 54, 4), F(T, loopStartOffset, 58, 4),
        F(T, loopStartDecoded, 62, 4), F(T, loopStartPacket, 66, 4), F(T, loopEndPacket, 70, 4),
        F(T, loopSchemeLeft, 74, 1), F(T, loopSchemeRight, 75, 1), F(T, loopState, 76, 8), F(T, loopRestart, 84, 2),
        F(T, savedState, 86, 8), F(T, cacheSamples, 94, 4), F(T, cachePacketSamples, 98, 4),
        F(T, cacheBuffer, 102, 4), F(T, preloadLoopStart, 106, 4), F(T, decoderState, 110, 4),
        F(T, reserved114, 114, 4), F(T, voiceIndex, 118, 2), F(T, partnerServer, 120, 4), F(T, partner, 124, 4),
        F(T, waveServer, 128, 4), F(T, fileToken, 132, 4),
    });
    // The global block holds one of these for each of its 160 voices: 160 times 136 is 21760, the
    // width of voiceStreams there.
    EXPECT_EQ(sizeof(T), 136u);
}

TEST(KxLayout, MixerRecords)
{
    {
        using T = tagMAREG;
        // A level and its binding in the first four bytes, then a link to the next record. The
        // 8-byte size is what the volume, pan, send, bus return and output level fields of the
        // other mixer records are built from.
        CheckRecord("tagMAREG", sizeof(T), {F(T, value, 0, 1), F(T, binding, 1, 1), F(T, channel, 2, 1),
                                             F(T, controller, 3, 1), F(T, next, 4, 4)});
    }
    {
        using T = tagKXEffectSlot;
        // Holds one address for user code and one for the kernel, 12 bytes with the flags.
        // Channels and buses both carry four of these, hence their 48-byte slots fields.
        CheckRecord("tagKXEffectSlot", sizeof(T), {F(T, flags, 0, 4), F(T, instanceUser, 4, 4), F(T, instance, 8, 4)});
    }
    {
        using T = tagVChannel;
        // The single meter byte comes first, so the registers start at offset 1 and none is
        // aligned: 1 + 8 + 8 + 64 + 8 + 48 + 4 = 141.
        CheckRecord("tagVChannel", sizeof(T), {F(T, meter, 0, 1), F(T, volume, 1, 8), F(T, pan, 9, 8), F(T, send, 17, 64),
                                                F(T, postFader, 81, 8), F(T, slots, 89, 48), F(T, output, 137, 4)});
        // The block reserves 4512 bytes for channels, which is exactly 32 records of this size.
        EXPECT_EQ(sizeof(T), 141u);
    }
    {
        using T = tagABus;
        // Two registers, four slots and the output word: 16 + 48 + 4 = 68. Eight such buses fill
        // the 544 bytes that the block sets aside.
        CheckRecord("tagABus", sizeof(T), {F(T, returnLeft, 0, 8), F(T, returnRight, 8, 8), F(T, slots, 16, 48),
                                            F(T, output, 64, 4)});
        EXPECT_EQ(sizeof(T), 68u);
    }
    {
        using T = KxEffectContext;
        // Five 4-byte words, 20 bytes, with no room between them.
        CheckRecord("KxEffectContext", sizeof(T), {F(T, mode, 0, 4), F(T, outputRate, 4, 4), F(T, stride, 8, 4),
                                                    F(T, outputChannels, 12, 4), F(T, ownerIndex, 16, 4)});
    }
    {
        using T = tagKXEffectDescriptor;
        // The name has a fixed 32 bytes, from 12 to 44. The three tokens at the end are 4 bytes
        // wide, so they cannot hold a 64-bit function pointer.
        CheckRecord("tagKXEffectDescriptor", sizeof(T), {
            F(T, flags, 0, 4), F(T, instanceSize, 4, 4), F(T, paramSize, 8, 4), F(T, name, 12, 32), F(T, kind, 44, 4),
            F(T, id, 48, 4), F(T, createToken, 52, 4), F(T, auxToken, 56, 4), F(T, processToken, 60, 4),
        });
        // The block has room for 8192 bytes of descriptors, which is 128 of these.
        EXPECT_EQ(sizeof(T), 64u);
    }
    {
        using T = tagKXHwOutput;
        // Each table has 32 entries, but the widths differ: 4 bytes for rings, enable words and
        // meters, and 8 for the level registers. So 284 + 256 = 540 and 540 + 128 = 668.
        CheckRecord("tagKXHwOutput", sizeof(T), {
            F(T, outputRate, 0, 4), F(T, engineRate, 4, 4), F(T, channelsPerRing, 8, 4), F(T, bitWidth, 12, 4),
            F(T, activeOutputs, 16, 4), F(T, ringMask, 20, 4), F(T, reserved24, 24, 4), F(T, rings, 28, 128),
            F(T, enableMap, 156, 128), F(T, outputLevel, 284, 256), F(T, meters, 540, 128),
        });
        EXPECT_EQ(sizeof(T), 668u);
    }
}

TEST(KxLayout, BlockSubRecords)
{
    {
        using T = tagKXMidiEvent;
        // Four 16-bit values in 8 bytes, so the 8192-byte ring in the block holds 1024 events and
        // its highest index is 0x3FF.
        CheckRecord("tagKXMidiEvent", sizeof(T), {F(T, status, 0, 2), F(T, data1, 2, 2), F(T, data2, 4, 2), F(T, port, 6, 2)});
    }
    {
        using T = tagKXProgramChange;
        // Carries its values as 32-bit words, unlike the MIDI event, so one entry takes 16 bytes
        // and the 16384-byte queue holds 1024 of them.
        CheckRecord("tagKXProgramChange", sizeof(T), {F(T, status, 0, 4), F(T, channel, 4, 4), F(T, program, 8, 4),
                                                       F(T, port, 12, 4)});
    }
    {
        using T = tagKXGmKey;
        // Four bytes for each key; the 512-byte table in the block therefore covers 128 keys.
        CheckRecord("tagKXGmKey", sizeof(T), {F(T, zoneOffset, 0, 2), F(T, pitch, 2, 2)});
    }
    {
        using T = tagKXWaveManager;
        // streamServiceState is two bytes at 16, so the addresses after it sit two bytes off
        // alignment until word25382 brings them back at 80. The record starts at 25304 in the
        // block, which makes that word's offset of 78 there 25382. From percentFree at 122 on, the
        // single byte leaves the remaining fields on odd offsets.
        CheckRecord("tagKXWaveManager", sizeof(T), {
            F(T, signature, 0, 4), F(T, dwStatus, 4, 4), F(T, layoutVersion, 8, 2), F(T, loadedInstruments, 10, 2),
            F(T, downloadState, 12, 4), F(T, streamServiceState, 16, 2), F(T, gmListServer, 18, 4), F(T, gmList, 22, 4),
            F(T, savedListServer, 26, 4), F(T, savedList, 30, 4), F(T, lpRootKX_u, 34, 4), F(T, lpRootKX_k, 38, 4),
            F(T, filesRead, 42, 4), F(T, wavePoolList, 46, 4), F(T, gmWavePoolList, 50, 4),
            F(T, savedWavePoolList, 54, 4), F(T, notifyWindows, 58, 20), F(T, word25382, 78, 2),
            F(T, streamReadLimit, 80, 4), F(T, streamParam, 84, 4), F(T, streamFrameParam, 88, 4),
            F(T, streamBufferSize, 92, 4), F(T, streamShift, 96, 4), F(T, streamFlags, 100, 1),
            F(T, reserved101, 101, 1), F(T, allocationMode, 102, 4), F(T, physicalMemory, 106, 4),
            F(T, sampleBudget, 110, 4), F(T, sampleInUse, 114, 4), F(T, reserved118, 118, 4),
            F(T, percentFree, 122, 1), F(T, memoryBlockLists, 123, 12), F(T, streamParamCopy, 135, 4),
            F(T, streamRingBytes, 139, 4), F(T, streamRingMask, 143, 4),
        });
        EXPECT_EQ(sizeof(T), 147u);
    }
    {
        using T = tagKXMailbox;
        // The argument is a 16-bit field between 32-bit ones, so pointer starts at 14 instead of
        // 16 and the record ends at 22.
        CheckRecord("tagKXMailbox", sizeof(T), {F(T, handlerToken, 0, 4), F(T, command, 4, 4), F(T, result, 8, 4),
                                                 F(T, argument, 12, 2), F(T, pointer, 14, 4), F(T, serverThread, 18, 4)});
    }
    {
        using T = tagKXPortBlock;
        // portState and controllerWatch take 4 bytes each, so a port refers to those records by
        // address; the records themselves are 896 and 7744 bytes. Only the 2048 bytes of ccData
        // are held in the port itself.
        CheckRecord("tagKXPortBlock", sizeof(T), {
            F(T, openCount, 0, 4), F(T, channelRouting, 4, 16), F(T, portState, 20, 4), F(T, ccData, 24, 2048),
            F(T, channelInstrument, 2072, 64), F(T, channelBank, 2136, 64), F(T, channelFlags, 2200, 64),
            F(T, controllerWatch, 2264, 4),
        });
        // Four ports make 9072 bytes, the width of ports in the block.
        EXPECT_EQ(sizeof(T), 2268u);
    }
    {
        using T = tagKXDownloadRequest;
        // The path has 256 bytes here, not the 260 of KxLoadReqCommand, so a path that fits there
        // may be too long for this record.
        CheckRecord("tagKXDownloadRequest", sizeof(T), {
            F(T, kindOrBitmap, 0, 4), F(T, requestLength, 4, 4), F(T, flags, 8, 4), F(T, port, 12, 4),
            F(T, channel, 16, 1), F(T, instrumentIndex, 17, 1), F(T, programOverride, 18, 1), F(T, reserved19, 19, 1),
            F(T, sharedPoolTable, 20, 4), F(T, path, 24, 256), F(T, result, 280, 4),
        });
    }
    {
        using T = tagKXGmZone;
        // The sample address at 14 is the one 4-byte field among 16-bit ones, so decay follows at
        // 18. The reserved tail brings the zone to 48 bytes, and the zone stride used by the
        // instrument record depends on that.
        CheckRecord("tagKXGmZone", sizeof(T), {
            F(T, present, 0, 2), F(T, loopStart, 2, 2), F(T, loopLast, 4, 2), F(T, rootKey, 6, 2), F(T, highKey, 8, 2),
            F(T, pitch, 10, 2), F(T, lowKey, 12, 2), F(T, samples, 14, 4), F(T, decay, 18, 2),
            F(T, sustainStage, 20, 2), F(T, release, 22, 2), F(T, attack, 24, 2), F(T, sustainLevel, 26, 2),
            F(T, kernelFamily, 28, 2), F(T, keyScaling, 30, 2), F(T, velocityCurve, 32, 2), F(T, sampleStart, 34, 2),
            F(T, attackStart, 36, 2), F(T, reserved38, 38, 10),
        });
    }
    {
        using T = tagKXGmInstrument;
        // An 80-byte head and 16 zones of 48 bytes give 848. The block holds 18 of these, 15264
        // bytes in all.
        CheckRecord("tagKXGmInstrument", sizeof(T), {
            F(T, reverbSend, 0, 2), F(T, reserved2, 2, 6), F(T, outShiftOffset, 8, 2), F(T, fixedPitch, 10, 2),
            F(T, levelOffset, 12, 2), F(T, reserved14, 14, 20), F(T, vibratoUpper, 34, 2), F(T, vibratoSource, 36, 2),
            F(T, vibratoKind, 38, 2), F(T, vibratoSourceFixed, 40, 2), F(T, vibratoLower, 42, 2),
            F(T, reserved44, 44, 36), F(T, zones, 80, 768),
        });
    }
    {
        using T = tagKXLegacyChannel;
        // Ends at 90, so the 540 bytes in the block hold six of them. The reserved stretches are
        // listed because the record has to be covered without gaps.
        CheckRecord("tagKXLegacyChannel", sizeof(T), {
            F(T, tag, 0, 2), F(T, channelA, 2, 1), F(T, channelB, 3, 1), F(T, buffers, 4, 16), F(T, reserved20, 20, 22),
            F(T, word42, 42, 2), F(T, bufferBytes, 44, 2), F(T, reserved46, 46, 16), F(T, word62, 62, 2),
            F(T, reserved64, 64, 26),
        });
    }
    {
        using T = tagKXGmProgram;
        // The 4-byte extra starts at 2, which makes the entry 6 bytes; aligned it would take 8,
        // and the 768 bytes in the block would no longer hold 128 entries.
        CheckRecord("tagKXGmProgram", sizeof(T), {F(T, state, 0, 1), F(T, slot, 1, 1), F(T, extra, 2, 4)});
    }
    {
        using T = tagKXPortState;
        // Each table has one column for each of 16 channels: fields of 16 bytes hold one byte per
        // channel, and those of 32 bytes hold 16-bit values. byteRows is 25 rows of 16. The sum
        // reaches 896.
        CheckRecord("tagKXPortState", sizeof(T), {
            F(T, byteRows, 0, 400), F(T, bendRatio, 400, 32), F(T, gmDepthShiftWheel, 432, 32),
            F(T, gmDepthShiftPressure, 464, 32), F(T, pan, 496, 16), F(T, reverbSendCopy, 512, 16),
            F(T, volume, 528, 32), F(T, coarseLevelStep, 560, 32), F(T, rpn, 592, 32), F(T, bendRangeUnits, 624, 32),
            F(T, levelOffset, 656, 32), F(T, expression, 688, 32), F(T, tuningRatio, 720, 32),
            F(T, bendRangeSemitones, 752, 16), F(T, fineTune, 768, 16), F(T, coarseTune, 784, 16),
            F(T, fineTuneRatio, 800, 32), F(T, coarseTuneRatio, 832, 32), F(T, programChanged, 864, 16),
            F(T, reserved43, 880, 16),
        });
    }
    // These two are plain tables, checked by size alone: 2048 bytes is 128 rows of 16, and 7744 is
    // 121 rows of 16 four-byte addresses.
    EXPECT_EQ(sizeof(tagCCData), 2048u);
    EXPECT_EQ(sizeof(tagKXControllerWatch), 7744u);
}

// The block embeds most of the records tested above, so a size change in one of them also fails
// here. Look at the smaller record's test first: its failure names the member that changed.
TEST(KxLayout, GlobalBlock)
{
    using T = tagKXGlobal_Objs;
    // Single bytes, such as interpolationSelector at 35 and drainRequest at 65, shift the fields
    // behind them between odd and even offsets, so alignment cannot be assumed anywhere in the
    // block. Arrays appear as one row with their total width: midiRing is 1024 events of 8 bytes,
    // and 658 + 8192 = 8850 is where the queue counters start. A changed element count therefore
    // fails first on the width of its own row and then on the offset of later rows.
    CheckRecord("tagKXGlobal_Objs", sizeof(T), {
        F(T, blockSize, 0, 4), F(T, enginePartSize, 4, 4), F(T, serverBlock, 8, 4), F(T, kernelBlock, 12, 4),
        F(T, engineRecordSize, 16, 2), F(T, engineFlags, 18, 2), F(T, outputFlags, 20, 4), F(T, hold, 24, 2),
        F(T, reserved26, 26, 9), F(T, interpolationSelector, 35, 1), F(T, masterAttenuation, 36, 2),
        F(T, panOffsetHigh, 38, 1), F(T, panOffsetLow, 39, 1), F(T, panMode, 40, 1), F(T, channelLevel, 41, 2),
        F(T, currentVoices, 43, 2), F(T, polyphony, 45, 2), F(T, transitionVoices, 47, 2), F(T, voiceLimit, 49, 2),
        F(T, voiceLimitCountdown, 51, 2), F(T, loadLimit, 53, 2), F(T, transitionVoicesSetting, 55, 2),
        F(T, controlChannelLevel, 57, 2), F(T, activeVoices, 59, 2), F(T, synthEffectsOn, 61, 2),
        F(T, gmSynthEffects, 63, 2), F(T, drainRequest, 65, 1), F(T, gmParameterSet, 66, 16),
        F(T, pendingProgramChanges, 82, 16), F(T, gmKeyTable, 98, 512), F(T, gmParameterSetsAddr, 610, 4),
        F(T, portPolyphonyCap, 614, 4), F(T, reserved618, 618, 1), F(T, reserved619, 619, 33),
        F(T, legacyEventCount, 652, 2), F(T, midiWriteIndex, 654, 2), F(T, midiReadIndex, 656, 2),
        F(T, midiRing, 658, 8192), F(T, programQueueCount, 8850, 4), F(T, programQueueWrite, 8854, 4),
        F(T, programQueueRead, 8858, 4), F(T, programQueue, 8862, 16384), F(T, reserved25246, 25246, 4),
        F(T, streamFrameSize, 25250, 2), F(T, streamSampleRate, 25252, 2), F(T, streamMode, 25254, 2),
        F(T, captureFlags, 25256, 4), F(T, captureOutputPairs, 25260, 4), F(T, captureWrapLimit, 25264, 4),
        F(T, capturePosition, 25268, 4), F(T, captureBufferServer, 25272, 4), F(T, captureBuffer, 25276, 4),
        F(T, captureByteCount, 25280, 4), F(T, captureMaximum, 25284, 4), F(T, renderTiming, 25288, 4),
        F(T, blockCycles, 25292, 4), F(T, peakVoices, 25296, 4), F(T, streamWork, 25300, 4),
        F(T, waveManager, 25304, 147), F(T, voiceStreams, 25451, 21760), F(T, streamScratch, 47211, 4),
        F(T, textBuffer, 47215, 256), F(T, textBufferAddr, 47471, 4), F(T, preloadState, 47475, 4),
        F(T, voiceTable, 47479, 4), F(T, voiceTableServer, 47483, 4), F(T, linkModuleToken, 47487, 4),
        F(T, reserved47491, 47491, 8), F(T, gmSampleFileTokens, 47499, 64), F(T, serverNotifyToken, 47563, 4),
        F(T, gmChannelFileState, 47567, 32), F(T, gmSampleFileRecord, 47599, 136), F(T, reserved47735, 47735, 2),
        F(T, gmRamState, 47737, 1), F(T, gmRamSegments, 47738, 68), F(T, reserved47806, 47806, 4),
        F(T, gmRamSegments2, 47810, 68), F(T, reserved47878, 47878, 4), F(T, gmChannelBytes, 47882, 16),
        F(T, reserved47898, 47898, 2), F(T, gmChannelProgram, 47900, 16), F(T, gmState, 47916, 1),
        F(T, gmState2, 47917, 3), F(T, gmBlockSize, 47920, 4), F(T, gmRamSizes, 47924, 8),
        F(T, legacyConfigWord, 47932, 2), F(T, legacyConfigFolder, 47934, 128), F(T, legacyFrameSize, 48062, 2),
        F(T, legacySampleRate, 48064, 2), F(T, legacyMode, 48066, 2), F(T, legacyConfigRest, 48068, 128),
        F(T, gmState3, 48196, 1), F(T, gmState4, 48197, 1), F(T, gmState5, 48198, 2), F(T, reserved48200, 48200, 72),
        F(T, gmPlayerWord, 48272, 2), F(T, gmPlayerFlags, 48274, 4), F(T, legacyOpenCount, 48278, 2),
        F(T, gmPlayerWord2, 48280, 2), F(T, legacyOpenCountA, 48282, 2), F(T, legacyOpenCountB, 48284, 2),
        F(T, reserved48286, 48286, 6), F(T, legacyVersionByte, 48292, 1), F(T, legacyVersionWord, 48293, 2),
        F(T, reserved48295, 48295, 4), F(T, gmPlayerWords, 48299, 8), F(T, gmEffectTableWord, 48307, 2),
        F(T, gmEffectPreset, 48309, 1), F(T, gmEffectBuffers, 48310, 36), F(T, gmEffectParams, 48346, 42),
        F(T, effectQuality, 48388, 2), F(T, engineTable, 48390, 4), F(T, gmChannelMap, 48394, 192),
        F(T, gmEffectPresets, 48586, 264), F(T, gmPrograms, 48850, 768), F(T, memoryLists, 49618, 20),
        F(T, instrumentSizes, 49638, 512), F(T, reserved50150, 50150, 4), F(T, loaderState, 50154, 4),
        F(T, loaderIndex, 50158, 1), F(T, poolTableHeaderSize, 50159, 4), F(T, poolWaveCount, 50163, 4),
        F(T, poolOffsets, 50167, 4), F(T, download, 50171, 284), F(T, lastStatus, 50455, 4),
        F(T, portRouting, 50459, 4), F(T, portCount, 50463, 4), F(T, ports, 50467, 9072),
        F(T, keyActivity, 59539, 128), F(T, channelActivity, 59667, 64), F(T, flags, 59731, 4),
        F(T, mailbox, 59735, 22), F(T, reserved59757, 59757, 6), F(T, gmParameterSets, 59763, 15264),
        F(T, legacyChannels, 75027, 540), F(T, effectCount, 75567, 4), F(T, effects, 75571, 8192),
        F(T, inputChannelCount, 83763, 4), F(T, auxBusCount, 83767, 4), F(T, channels, 83771, 4512),
        F(T, buses, 88283, 544), F(T, hwOutput, 88827, 4),
    });
    // hwOutput ends the block at 88827 + 4. The byte image test expects this same number in
    // blockSize.
    EXPECT_EQ(sizeof(T), 88831u);
}

// Requests hold addresses as 4-byte values, so their sizes do not depend on the pointer width of
// the build.
TEST(KxLayout, RequestBuffers)
{
    CheckRecord("KxPortRequest", sizeof(KxPortRequest), {F(KxPortRequest, port, 0, 4), F(KxPortRequest, flags, 4, 4)});
    CheckRecord("KxMasterVolumeIo", sizeof(KxMasterVolumeIo),
                {F(KxMasterVolumeIo, set, 0, 4), F(KxMasterVolumeIo, value, 4, 4)});
    CheckRecord("KxMapObjectRequest", sizeof(KxMapObjectRequest),
                {F(KxMapObjectRequest, object, 0, 4), F(KxMapObjectRequest, size, 4, 4)});
    CheckRecord("KxUnmapObjectRequest", sizeof(KxUnmapObjectRequest),
                {F(KxUnmapObjectRequest, object, 0, 4), F(KxUnmapObjectRequest, view, 4, 4),
                 F(KxUnmapObjectRequest, size, 8, 4)});
    CheckRecord("KxAllocRequest", sizeof(KxAllocRequest), {F(KxAllocRequest, size, 0, 4), F(KxAllocRequest, poolTag, 4, 4)});
    CheckRecord("KxAllocReply", sizeof(KxAllocReply), {F(KxAllocReply, user, 0, 4), F(KxAllocReply, kernel, 4, 4)});
    CheckRecord("KxFreeRequest", sizeof(KxFreeRequest),
                {F(KxFreeRequest, size, 0, 4), F(KxFreeRequest, user, 4, 4), F(KxFreeRequest, kernel, 8, 4)});
    // The reserved word stands between size and address, so the user address is at 8 here but at 4
    // in KxFreeRequest.
    CheckRecord("KxLockRequest", sizeof(KxLockRequest),
                {F(KxLockRequest, size, 0, 4), F(KxLockRequest, reserved, 4, 4), F(KxLockRequest, user, 8, 4)});
    CheckRecord("KxLockReply", sizeof(KxLockReply), {F(KxLockReply, user, 0, 4), F(KxLockReply, kernel, 4, 4)});
    CheckRecord("KxLockTrailer", sizeof(KxLockTrailer), {F(KxLockTrailer, check, 0, 4), F(KxLockTrailer, descriptor, 4, 4)});
    // Fixed offsets follow from the 260-byte path and the 48-byte info: 260 + 48 = 308 for scope.
    // A shorter path does not move the members behind it.
    CheckRecord("KxLoadReqCommand", sizeof(KxLoadReqCommand),
                {F(KxLoadReqCommand, path, 0, 260), F(KxLoadReqCommand, info, 260, 48), F(KxLoadReqCommand, scope, 308, 4),
                 F(KxLoadReqCommand, bitmapRef, 312, 4), F(KxLoadReqCommand, bitmapBytes, 316, 4)});
    // One layout serves each sub-command: a code and 16 bytes of arguments, which are four 32-bit
    // words.
    CheckRecord("KxObjectRequest", sizeof(KxObjectRequest),
                {F(KxObjectRequest, subCommand, 0, 4), F(KxObjectRequest, args, 4, 16)});
    CheckRecord("tagKXRenderCallbacks", sizeof(tagKXRenderCallbacks),
                {F(tagKXRenderCallbacks, renderToken, 0, 4), F(tagKXRenderCallbacks, resetToken, 4, 4)});
    CheckRecord("KxDmusReadAudio", sizeof(KxDmusReadAudio),
                {F(KxDmusReadAudio, destination, 0, 4), F(KxDmusReadAudio, frames, 4, 4)});
    // The count is a single byte, so the entries start at offset 1 and the reply is 33 bytes; an
    // aligned struct would put them further along.
    CheckRecord("KxRegionsReply", sizeof(KxRegionsReply),
                {F(KxRegionsReply, count, 0, 1), F(KxRegionsReply, entries, 1, 32)});
    // These two replies are checked for size only, one 4-byte word each.
    EXPECT_EQ(sizeof(KxStatusReply), 4u);
    EXPECT_EQ(sizeof(KxViewReply), 4u);
}

#undef F

TEST(KxLayout, RequestCodesMatchTheTable)
{
    // Each row gives the full code and the two parts the helpers should take out of it, so a wrong
    // constant and a wrong helper fail separately.
    struct Code { std::uint32_t code; std::uint32_t want; std::uint32_t function; std::uint32_t method; };
    // A Windows control code has the device type in the upper 16 bits, access in bits 14 and 15,
    // the function number in bits 2 to 13 and the transfer method in the lowest two. For
    // 0xD056200F the low half 0x200F gives function 0x803 and method 3. The last row has function
    // 0x803 as well and differs from IOCTL_KX_OPEN_PORT only in its method, so a request must be
    // told apart by its whole code and not by the function number alone.
    const Code codes[] = {
        {IOCTL_KX_INIT_ENGINE, 0xD0562001, 0x800, 1},      {IOCTL_KX_SHUTDOWN_ENGINE, 0xD0562005, 0x801, 1},
        {IOCTL_KX_MEASURE_CPU_CLOCK, 0xD0562009, 0x802, 1}, {IOCTL_KX_OPEN_PORT, 0xD056200F, 0x803, 3},
        {IOCTL_KX_CLOSE_PORT, 0xD0562013, 0x804, 3},       {IOCTL_KX_SET_GM_EFFECT_TABLES, 0xD0562015, 0x805, 1},
        {IOCTL_KX_DIAG_TEST_PAGE, 0xD056201B, 0x806, 3},   {IOCTL_KX_ATTACH_EFFECT_SLOT, 0xD056201D, 0x807, 1},
        {IOCTL_KX_RESET_MIXER, 0xD0562025, 0x809, 1},      {IOCTL_KX_DETACH_EFFECT_SLOT, 0xD0562029, 0x80A, 1},
        {IOCTL_KX_SIGNAL_CLIENT_EVENT, 0xD056202D, 0x80B, 1}, {IOCTL_KX_MASTER_VOLUME, 0xD0562031, 0x80C, 1},
        {IOCTL_KX_MAP_OBJECT, 0xD0562037, 0x80D, 3},       {IOCTL_KX_UNMAP_OBJECT, 0xD056203B, 0x80E, 3},
        {IOCTL_KX_MAP_GLOBAL_BLOCK, 0xD056203F, 0x80F, 3}, {IOCTL_KX_UNMAP_GLOBAL_BLOCK, 0xD0562043, 0x810, 3},
        {IOCTL_KX_ALLOC_SHARED_MEMORY, 0xD0562047, 0x811, 3}, {IOCTL_KX_FREE_SHARED_MEMORY, 0xD056204B, 0x812, 3},
        {IOCTL_KX_OBJECT_SERVICE, 0xD056204F, 0x813, 3},   {IOCTL_KX_LOCK_USER_BUFFER, 0xD0562053, 0x814, 3},
        {IOCTL_KX_UNLOCK_USER_BUFFER, 0xD0562057, 0x815, 3}, {IOCTL_DSPDECK_GET_STATION, 0xD056200D, 0x803, 1},
    };
    for (const Code& c : codes) {
        EXPECT_EQ(c.code, c.want) << std::hex << c.want;
        EXPECT_EQ(KxControlFunction(c.code), c.function) << std::hex << c.want;
        EXPECT_EQ(KxControlMethod(c.code), c.method) << std::hex << c.want;
    }
    // This is not one of the control codes above but the value placed in the mailbox's command
    // field, so it is compared as a whole and not split into function and method.
    EXPECT_EQ(kClientCloseCommand, 0xC0008003u);
}

}  // namespace
