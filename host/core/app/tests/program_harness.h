// What the program's process tests and the screenshot program share: a Qt application on the
// offscreen platform, the program started with its windows and engine host, pumping events
// until a condition holds (bounded), message boxes answered "No", and a small Orb file with
// one instrument that loops a sine on every key.
#pragma once

// The engine's headers come before Qt's: their records have fields Qt's keywords would take.
#include "host/core/engine_host.h"

#include <QApplication>
#include <QElapsedTimer>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/core/app/host_app.h"
#include "host/core/app/host_globals.h"
#include "host/core/app/program_windows.h"
#include "host/core/host_seams.h"
#include "testing/orb_fixture.h"
#include "testing/qt_modal.h"

namespace orbi::host::testing {

// A bound for waits on the program and its server; generous, since sanitizer builds run
// many of these processes side by side and a single load can take tens of seconds then.
inline constexpr int kProgramWaitMs = 180000;

struct AnswerNo : CPromptSeam {
    std::vector<UINT> asked;
    std::vector<std::string> texts;  // what each box said, in the same order
    int Ask(const HostPrompt& prompt) override
    {
        asked.push_back(prompt.stringId);
        texts.push_back(prompt.text);
        return IDNO;
    }
};

inline bool PumpUntil(const std::function<bool()>& done, int ms = kProgramWaitMs)
{
    return orbi::testing::PumpUntil(done, ms);
}

// A child's application on the offscreen platform.
inline std::unique_ptr<QApplication> OffscreenApplication()
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "Orbihost";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QApplication>(argc, argv);
}

// Starts `app` as Orbihost starts it (the program's windows installed), its message boxes
// answered by `prompts`: true when it runs with a running engine host.
inline bool StartProgramWithEngine(CHostApp& app, CPromptSeam& prompts)
{
    app.SetPromptSeam(&prompts);
    InstallProgramWindows(app);
    if (!app.InitInstance())
        return false;
    CEngineHost* host = GetEngineHost();
    return host && host->IsRunning();
}

// One instrument (bank 0, program `patch`) over a 2,000-sample looped sine of period 100.
inline bool WriteSineOrb(const std::string& path, const std::string& instrument = "Sine", std::uint32_t patch = 0)
{
    orbi::testing::OrbPlan plan;
    orbi::testing::OrbWave wave;
    wave.name = "sine";
    for (int s = 0; s < 2000; ++s)
        wave.samples.push_back(static_cast<std::int16_t>(std::lround(8000 * std::sin(2 * 3.14159265358979 * s / 100))));
    wave.frames = static_cast<int>(wave.samples.size());
    wave.loopLength = static_cast<std::uint32_t>(wave.samples.size());
    plan.waves.push_back(wave);
    orbi::testing::OrbInstrument inst;
    inst.name = instrument;
    inst.patch = patch;
    inst.regions.push_back(orbi::testing::OrbRegion{0, 127, {}, {0}});
    plan.instruments.push_back(inst);
    return orbi::testing::WriteOrbFile(plan, path);
}

}  // namespace orbi::host::testing
