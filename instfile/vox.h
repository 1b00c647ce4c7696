// The instrument file library (Vox): everything it exports.
#pragma once

#include "instfile/riffchunks.h"
#include "instfile/voxfile.h"
#include "instfile/wave.h"
