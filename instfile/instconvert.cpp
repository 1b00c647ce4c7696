// Bringing plain DLS (and SoundFont) regions into the system's own form. What a
// foreign region carries by itself (tuning, level, loop) goes into its cell here; the
// conversion of its DLS articulation and the rebuilding of overlapping foreign regions
// into layered, velocity-split regions are not part of this build yet.
#include "instfile/instrument.h"

void CVoxInstrument::BuildForeignCell(CVoxRegion* region)
{
    if (!region)
        return;
    auto* cell = new CVoxSubregion;
    if (!region->AddSubregion(cell)) {
        delete cell;
        return;
    }
    cell->SetParam(ARTPARAM_UNITY_NOTE, region->GetUnityNote());
    cell->SetParam(ARTPARAM_FINE_TUNE, region->GetFineTune());
    cell->SetParam(ARTPARAM_ATTENUATION, -region->GetAttenuation());  // a DLS gain becomes an attenuation
    CVoxLoop loop;
    region->GetLoop(&loop);
    cell->SetLoop(&loop);
    region->SetDlsArticulation(nullptr);
}

int CVoxInstrument::ConvertForeignRegions()
{
    // Foreign regions are kept as they are until their conversion is available.
    return GetRegionCount() > 0 || GetForeignRegionCount() > 0;
}
