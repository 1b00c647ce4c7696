/*
 * Turns a list of wave files with keys into an instrument file and, on request, queues that file
 * for loading. BuildDWaveOrb works in a fixed order: it settles the overwrite question, assembles
 * the file in memory with one region per readable wave, saves it, registers it with the database
 * and then queues the load. A user who keeps the existing file skips the building but can still
 * have that file loaded, whereas a failed build returns early and queues nothing. Engine and
 * database are optional, so their uses sit behind null tests.
 */
#include "host/ports/pages/dwave_builder.h"

#include <filesystem>
#include <memory>

#include "host/core/app/host_globals.h"
#include "host/core/strings/host_strings.h"
#include "instfile/vox.h"
#include "platform/base/base.h"

namespace orbi::host::pages {

namespace {

// Carries the caller's std::function through the untyped user pointer of Save. It holds only a
// pointer, so the function must stay alive until Save returns.
struct ProgressRelay {
    const BuildProgress* progress;
};

int SaveProgress(int percent, const char* text, void* user)
{
    const auto* relay = static_cast<ProgressRelay*>(user);
    // Calling an empty std::function throws, and the builder's progress argument is empty by
    // default, so the function is tested as well as the pointers.
    if (relay && relay->progress && *relay->progress)
        (*relay->progress)(percent, text ? text : "");
    return 0;
}

bool FileExists(const std::string& path)
{
    // The error_code overload reports failure without throwing; a path that cannot be examined
    // counts as absent.
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

}  // namespace

std::string DefaultBuildLocation()
{
    // An empty HOME is treated like an unset one.
    const char* home = std::getenv("HOME");
    return PathJoin(home && *home ? home : "/", "dwave.orb");
}

BuildOptions DefaultBuildOptions()
{
    BuildOptions o;
    o.location = DefaultBuildLocation();
    return o;
}

bool ValidBuildOptions(const BuildOptions& o)
{
    // Both ends of the ranges are valid: 127 passes, 128 fails. An empty location is refused too.
    return o.bank >= 0 && o.bank <= 127 && o.patch >= 0 && o.patch <= 127 && !o.location.empty();
}

void ApplyDWaveArticulation(CVoxSubregion& cell)
{
    // Bound as a reference so that the assignments change the cell itself; a copy would lose them.
    CVoxSubregion::Envelope& eg1 = cell.Eg1();
    eg1.on = 1;
    eg1.source = 16;  // (16) General purpose 1
    eg1.attackInfluence = 2;
    eg1.decayInfluence = 3;
    eg1.releaseInfluence = 3;
    CVoxSubregion::Envelope& eg2 = cell.Eg2();
    eg2.on = 1;
    eg2.source = 17;  // (17) General purpose 2
    eg2.attackInfluence = 3;
    eg2.decayInfluence = 3;
    eg2.releaseInfluence = 1;
    cell.SetParam(ARTPARAM_LFO1_FREQUENCY, 6.0);
    cell.SetParam(ARTPARAM_LFO1_EXTERNAL_DEPTH, 1200);
    cell.Lfo1().control = 2;
    cell.Lfo1().synch = 1;
    cell.SetParam(ARTPARAM_LFO2_FREQUENCY, 6.0);
    cell.SetParam(ARTPARAM_LFO2_EXTERNAL_DEPTH, 1200);
    cell.Lfo2().control = 2;
    cell.Lfo2().synch = 1;
    CVoxSubregion::Filter& f = cell.FilterFields();
    f.on = 1;
    f.type = 0;  // lowpass
    f.cutoffControlled = 1;
    f.cutoffController = 1;  // (1) Mod wheel
    f.cutoffControllerInvert = 1;
    f.resonanceControlled = 1;
    f.resonanceController = 0;  // (18) GPC3
    f.minimumCutoff = 2;
    f.velocityCurve = 9;  // curve 1, scale 4
}

BuildResult BuildDWaveOrb(const BuildOptions& options, const std::vector<LoadedWave>& waves, CPagesEngine* engine,
                          CPagesDatabase* database, CPromptSeam* prompt, int currentPort,
                          const BuildProgress& progress)
{
    BuildResult result;
    const std::string& location = options.location;
    if (FileExists(location)) {
        const int answer = AskUser(prompt, MakePrompt(IDS_BUILD_OVERWRITE,
                                                      FormatHostString(IDS_BUILD_OVERWRITE, location.c_str()),
                                                      MB_YESNO | MB_ICONQUESTION, 0));
        if (answer == IDYES) {
            // The engine lets go of the old file's instrument; the file itself is replaced
            // only when the new one is complete.
            if (engine) {
                // Canonical forms are compared so that another spelling of the same path still
                // matches.
                const std::string canonical = CanonicalPath(location);
                for (const PagesInstrument& i : engine->LoadedInstruments())
                    if (!i.path.empty() && CanonicalPath(i.path) == canonical) {
                        engine->DeleteInstrument(i.handle);
                        break;
                    }
            }
            if (database) {
                database->RemoveFile(location);
                database->ReselectLoaderItem();
            }
        } else {
            // Any answer but IDYES keeps the existing file, and control goes on to the download
            // step.
            result.refused = true;
        }
    }

    if (!result.refused) {
        auto file = std::make_unique<CVoxFile>();
        file->SetFileId(GuidCreate());
        auto* instrument = new CVoxInstrument;
        instrument->SetName(options.name.c_str());
        instrument->SetBankPatch(static_cast<ULONG>(options.bank), static_cast<ULONG>(options.patch));
        instrument->SetGuid(GuidCreate());
        file->AddInstrument(instrument, 1);
        instrument->m_bendRange = 10;
        // The boost is stored as negative attenuation.
        if (options.boost)
            instrument->m_attenuation = -6;
        file->AddWaveGroup("Distributed Wave Pool");

        for (const LoadedWave& entry : waves) {
            auto* wave = new CVoxWave;
            // A wave that fails to load has not been added to the file yet, so it is deleted here,
            // and the build goes on with the next entry.
            if (!wave->LoadWaveFile(entry.path.c_str(), 1, 0)) {
                delete wave;
                result.skipped.push_back(entry.path);
                continue;
            }
            // The mapping below needs this index; the position in `waves` cannot replace it,
            // because skipped entries are counted there.
            const int index = file->AddWave(wave);
            auto* region = new CVoxRegion;
            auto* cell = new CVoxSubregion;
            if (options.articulation)
                ApplyDWaveArticulation(*cell);
            cell->SetPitchTrackingOff(1);
            // A key outside the range moves to the nearest end, so 130 becomes 127 and -3 becomes
            // 0. Using it as both low and high limit makes the region one key wide.
            const WORD key = static_cast<WORD>(std::clamp(entry.key, 0, 127));
            region->SetKeyRange(key, key);
            region->AddSubregion(cell);
            instrument->AddRegion(region);
            if (wave->IsStereo())
                region->SetDimensionInfo(0, 1, DIMCTRL_STEREO, 0, 0, 1);
            region->MapWaveToSubregion(index, 0, file.get());
            // The count is read after the stereo dimension and the mapping, so the setting reaches
            // every subregion the region has by then, not just the cell created above.
            for (int c = 0; c < region->GetSubregionCount(); ++c)
                region->GetSubregion(c)->SetPitchTrackingOff(1);
        }

        if (!result.skipped.empty()) {
            std::string list;
            for (const std::string& s : result.skipped)
                list += s + "\r\n";
            AskUser(prompt, MakePrompt(IDS_BUILD_WAVES_SKIPPED, FormatHostString(IDS_BUILD_WAVES_SKIPPED, list.c_str()),
                                       MB_OK | MB_ICONEXCLAMATION, 0));
        }
        // True when the list was empty or no wave could be read; nothing is written then.
        if (instrument->GetRegionCount() == 0) {
            AskUser(prompt, MakePrompt(IDS_BUILD_NO_WAVES, HostString(IDS_BUILD_NO_WAVES), MB_OK | MB_ICONEXCLAMATION, 0));
            return result;
        }
        ProgressRelay relay{&progress};
        if (!file->Save(location.c_str(), SaveProgress, &relay)) {
            AskUser(prompt, MakePrompt(IDS_BUILD_SAVE_FAILED, FormatHostString(IDS_BUILD_SAVE_FAILED, location.c_str()),
                                       MB_OK | MB_ICONEXCLAMATION, 0));
            return result;
        }
        result.built = true;
        // The in-memory file is released before the database is given the path; `instrument` must
        // not be used from here on.
        file.reset();
        if (database) {
            database->AddFile(location);
            database->ReselectLoaderItem();
        }
    }

    // Existence is tested again for a kept file, since it may have vanished while the question was
    // open.
    if (options.download && engine && (result.built || (result.refused && FileExists(location)))) {
        // The lowest free channel is taken: with 0 and 1 in use it is 2. With none free, -1 is
        // passed and the load is still queued.
        int channel = -1;
        for (int c = 0; c < kChannels; ++c)
            if (engine->IsChannelFree(currentPort, c)) {
                channel = c;
                break;
            }
        engine->QueueInstrumentLoad(location, -1, channel, currentPort, 0, -1);
        engine->StartInstrumentLoads();
        result.queued = true;
    }
    return result;
}

int GetCurrentPortIndex() { return GetCurrentPort(); }

}  // namespace orbi::host::pages
