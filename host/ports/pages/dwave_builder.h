// The Distributed Wave instrument builder: turns a list of {wave file, key} entries into an
// Orb file through the instrument file library, one instrument whose regions each cover one
// key and play one wave at its recorded pitch (a stereo wave through a stereo dimension),
// registers the file in the sound database when there is one, and queues it for loading on
// the current port. The "Build Orb File" dialog (its Qt view) collects BuildOptions.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/core/host_seams.h"
#include "host/core/wave_lists.h"
#include "host/ports/pages/pages_engine.h"

class CVoxSubregion;

namespace orbi::host::pages {

// The dialog's data and defaults.
struct BuildOptions {
    std::string location;  // DefaultBuildLocation()
    std::string name = "DWave Instrument";
    int bank = 0;   // 0-127
    int patch = 0;  // 0-127
    bool boost = false;        // 6 dB boost
    bool articulation = true;  // the Filter/LFO/EG preset in every cell
    bool download = true;      // queued for loading when built
};

// "dwave.orb" in the user's home folder.
std::string DefaultBuildLocation();
BuildOptions DefaultBuildOptions();
// Bank and patch within 0-127.
bool ValidBuildOptions(const BuildOptions& options);

// The sound database's calls the builder makes (the process's database; null when none runs).
class CPagesDatabase {
public:
    virtual ~CPagesDatabase() = default;
    virtual void AddFile(const std::string& path) = 0;
    virtual void RemoveFile(const std::string& path) = 0;
    // Selects the loader tree's current item again so that its view shows the change.
    virtual void ReselectLoaderItem() = 0;
};

struct BuildResult {
    bool refused = false;   // the user kept the existing file
    bool built = false;     // the file was written
    bool queued = false;    // a load was queued and started
    std::vector<std::string> skipped;  // waves that could not be read
};

// The Filter/LFO/EG preset of a cell.
void ApplyDWaveArticulation(CVoxSubregion& cell);

// Progress of the save (percent, text).
using BuildProgress = std::function<void(int percent, const std::string& text)>;

// Builds as the dialog's OK does. The prompt seam asks the overwrite question and shows
// failures; `engine` and `database` may be null; `currentPort` is the port loads go to.
BuildResult BuildDWaveOrb(const BuildOptions& options, const std::vector<LoadedWave>& waves, CPagesEngine* engine,
                          CPagesDatabase* database, CPromptSeam* prompt, int currentPort,
                          const BuildProgress& progress = {});

// The index (0-3) of the port panel shown last (the process's current port, which the port
// panel sets when it is shown).
int GetCurrentPortIndex();

}  // namespace orbi::host::pages
