/*
 * Fills an int32 array with one block of a voice's signal by running the sink-style header
 * routines with a sink that stores. The templates work on local copies of the voice state and
 * write them back after the last sample, so a following call on the same voice carries on where
 * this one ended. A count of 0 stores nothing.
 */
#include "engine/dsp/hq_signal.h"

namespace orbi::kx {

namespace {

// The array shape of the routines: out[j] = value.
struct Store {
    // Not owned; must have room for the block's count values.
    std::int32_t* out;
    void operator()(unsigned j, std::int32_t value) const noexcept { out[j] = value; }
};

}  // namespace

void HqUnfiltered16(HqVoiceSignal& v, const std::uint8_t* sampleData, const TapRow16* table,
                    std::int32_t* out, unsigned count) noexcept
{
    HqUnfiltered16To(v, sampleData, table, count, Store{out});
}

void HqFiltered16(HqVoiceSignal& v, FilterType type, const std::uint8_t* sampleData,
                  const TapRow16* table, std::int32_t* out, unsigned count) noexcept
{
    // Choosing the type once per block makes it a template argument, so SvfStep picks its output
    // tap at compile time.
    switch (type) {
    case FilterType::LowPass:
        return HqFiltered16To<FilterType::LowPass>(v, sampleData, table, count, Store{out});
    case FilterType::BandPass:
        return HqFiltered16To<FilterType::BandPass>(v, sampleData, table, count, Store{out});
    case FilterType::HighPass:
        return HqFiltered16To<FilterType::HighPass>(v, sampleData, table, count, Store{out});
    case FilterType::BandReject:
        return HqFiltered16To<FilterType::BandReject>(v, sampleData, table, count, Store{out});
    }
}

void HqTwoStageLowPass16(HqVoiceSignal& v, const std::uint8_t* sampleData, const TapRow16* table,
                         std::int32_t* out, unsigned count) noexcept
{
    HqTwoStageLowPass16To(v, sampleData, table, count, Store{out});
}

void HqFloat(HqVoiceSignal& v, const std::uint8_t* sampleData, const TapRowFloat* table,
             std::int32_t* out, unsigned count) noexcept
{
    HqFloatTo(v, sampleData, table, count, Store{out});
}

}  // namespace orbi::kx
