// A component library without the effect plug-in exports (as the suite's own effect editors):
// the installer lists it as an internal entry.
extern "C" __attribute__((visibility("default"))) int TestComponentVersion() { return 1; }
