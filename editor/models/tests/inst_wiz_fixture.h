// The instrument wizard's fixture file: two sample groups of looped sines at unity notes 60
// and 64 ("Low": 441 and 735 Hz, "High": 551.25 and 980 Hz at 44,100 Hz), and one instrument
// whose region 40-80 lies over the wizard's range and whose region 100-110 does not.
#pragma once

#include <string>

#include "testing/orb_fixture.h"

namespace orbiedit::wiztest {

inline constexpr int kGroupLow = 0;
inline constexpr int kGroupHigh = 1;
// Pool indexes.
inline constexpr int kLow60 = 0, kLow64 = 1, kHigh60 = 2, kHigh64 = 3;
inline constexpr unsigned kPeriods[] = {100, 60, 80, 45};

inline orbi::testing::OrbPlan WizardPlan()
{
    namespace rt = orbi::testing;
    rt::OrbPlan plan;
    plan.groups = {"Low", "High"};
    const struct {
        const char* name;
        int unity, group;
    } waves[] = {{"low 60", 60, kGroupLow}, {"low 64", 64, kGroupLow}, {"high 60", 60, kGroupHigh},
                 {"high 64", 64, kGroupHigh}};
    for (int i = 0; i < 4; ++i) {
        rt::OrbWave w = rt::SineOrbWave(kPeriods[i], 40);
        w.name = waves[i].name;
        w.unityNote = waves[i].unity;
        w.group = waves[i].group;
        w.seed = i;
        plan.waves.push_back(w);
    }
    rt::OrbInstrument inst;
    inst.name = "Sketch";
    inst.regions.push_back({40, 80, {}, {kLow60}});
    inst.regions.push_back({100, 110, {}, {kHigh64}});
    plan.instruments.push_back(inst);
    return plan;
}

}  // namespace orbiedit::wiztest
