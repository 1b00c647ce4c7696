// A library registered as a component that exports none of the component entry points.
extern "C" int TestNotAComponent() { return 42; }
