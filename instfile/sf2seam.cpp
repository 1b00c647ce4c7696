#include "instfile/voxfile.h"

// The SoundFont 2 importer is not part of this build yet: a ".sf2" file does not load.
int CVoxFile::LoadSoundFont2(const char* /*path*/) { return 0; }
