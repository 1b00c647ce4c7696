// The instrument file library (Vox): everything it exports.
#pragma once

#include "instfile/chunkids.h"
#include "instfile/dlsart.h"
#include "instfile/instrument.h"
#include "instfile/reformat.h"
#include "instfile/region.h"
#include "instfile/riffchunks.h"
#include "instfile/subregion.h"
#include "instfile/voxfile.h"
#include "instfile/wave.h"
