#pragma once
// The crossfade editor's fixture file: instruments with and without Layer dimensions.

#include "testing/orb_fixture.h"

namespace orbiedit::xfadetest {

namespace rt = orbi::testing;

// Instruments: 0 "Four" (a 4-layer region over a velocity bit, then a 2-layer region),
// 1 "Two" (one 2-layer region), 2 "Plain" (no layers), 3 "Eight" (8 layers), 4 "Mixed" (a
// plain region and a 2-layer one).
inline rt::OrbPlan XfadePlan()
{
    rt::OrbPlan plan;
    plan.waves = {rt::SineOrbWave(100)};
    rt::OrbInstrument four{"Four", 0, 0, false, {}};
    four.regions.push_back({0, 63, {{130, 1}, {129, 2}}, {0}});
    four.regions.push_back({64, 127, {{129, 1}}, {0}});
    rt::OrbInstrument two{"Two", 0, 1, false, {{0, 127, {{129, 1}}, {0}}}};
    rt::OrbInstrument plain{"Plain", 0, 2, false, {{0, 127, {}, {0}}}};
    rt::OrbInstrument eight{"Eight", 0, 3, false, {{0, 127, {{129, 3}}, {0}}}};
    rt::OrbInstrument mixed{"Mixed", 0, 4, false, {{0, 59, {}, {0}}, {60, 127, {{129, 1}}, {0}}}};
    plan.instruments = {four, two, plain, eight, mixed};
    return plan;
}

}  // namespace orbiedit::xfadetest
