// Paths of the build and source trees that tests, their doubles and the benchmarks use: the
// programs, modules and folders they start, load or read. Each target that uses one has its
// value compiled into a small generated source (orbi_build_paths in cmake/Orbi.cmake), so the
// objects that use them do not depend on where the checkout lies. A name used by a target that
// was given no value fails to link.
#pragma once

namespace orbi::build_paths {
// A const variable at namespace scope is private to its source file unless declared extern. The
// source that defines a value must therefore say extern or see such a declaration, or the users of
// the name will not link.
extern const char* const RIVLINK_TEST_DRIVERS;
extern const char* const RIVLINK_TEST_MONITOR;
extern const char* const RIVLINK_TEST_NOSTATION;
extern const char* const RIVLINK_TEST_DOUBLE;
extern const char* const RIVLINK_TEST_SCRATCH;
extern const char* const RIVLINK_LIBRARY;
extern const char* const RIVLINK_REAL;
extern const char* const ORBI_DRIVER_DIR;
extern const char* const ORBI_KX_TEST_DRIVER_DIR;
extern const char* const ORBI_TEST_DRIVER_DIR;
extern const char* const ORBI_EFFECT_TEST_DRIVER_DIR;
extern const char* const ORBI_EFFECT_TEST_LIB_DIR;
extern const char* const KXCTL_TEST_DRIVERS;
extern const char* const MIDI_SCRIPT_DRIVER_DIR;
extern const char* const FAKE_LINK_DIR;
extern const char* const TEST_COMPONENT_DIR;
extern const char* const MSGPUMP_PROGRAM;
extern const char* const MSGPUMP_FAULTS_DIR;
extern const char* const MSGPUMP_NOLINK_DIR;
// The values are pointers known only at link time, not string literals. They cannot be joined to a
// neighbouring literal, as in NAME "/file", and sizeof gives the size of a pointer; build a
// std::string to append to one.
extern const char* const ORBI_BINARY_DIR;
extern const char* const ORBIHOST_PROGRAM;
extern const char* const ORBIHOST_CORE_LIBRARY;
extern const char* const ORBIEDIT_PROGRAM;
extern const char* const TEST_SEQUENCER;
extern const char* const DLLVERSION_PROBE;
extern const char* const FAKE_ASPI_LIBRARY;
extern const char* const FAKE_CONVERTER;
extern const char* const ORBI_GSF_TOOL;
extern const char* const VOX_FUZZ_CORPUS;
extern const char* const CLIPBOARD_FUZZ_CORPUS;
extern const char* const TLXREG32;
extern const char* const TQE1_LIBRARY;
// The file names (space-separated) an install puts into the program folder lib/orbi and into
// its plug-in folder lib/orbi/plugins.
extern const char* const SUITE_PROGRAM_FOLDER_FILES;
// This value and the one before it are lists, not paths: split them at the spaces before use. A
// file name that itself holds a space would come apart.
extern const char* const SUITE_PLUGIN_FOLDER_FILES;
extern const char* const TQE2_LIBRARY;
extern const char* const TQE3_LIBRARY;
extern const char* const SMPCONV_LIBRARY;
extern const char* const SMPCONV_SHOTS_DIR;
extern const char* const ORBCONV_LIBRARY;
extern const char* const ORBCONV_SHOTS_DIR;
extern const char* const CONVERTER_SHOTS_DIR;
extern const char* const DATABASE_SHOTS_DIR;
extern const char* const DISKIMPORT_LIBRARY;
extern const char* const AUDCONV_LIBRARY;
extern const char* const MKCABSET_PATH;
extern const char* const ARGV_RECORDER;
extern const char* const ORBI_MEDIA_DIR;
}  // namespace orbi::build_paths

// These macros let code in any namespace use the bare name. The preprocessor does not expand a
// macro again inside its own replacement, so the same name within the parentheses stays as it is
// and refers to the variable. The leading :: starts the lookup at the global namespace, whatever
// namespaces surround the use.
#define RIVLINK_TEST_DRIVERS (::orbi::build_paths::RIVLINK_TEST_DRIVERS)
#define RIVLINK_TEST_MONITOR (::orbi::build_paths::RIVLINK_TEST_MONITOR)
#define RIVLINK_TEST_NOSTATION (::orbi::build_paths::RIVLINK_TEST_NOSTATION)
#define RIVLINK_TEST_DOUBLE (::orbi::build_paths::RIVLINK_TEST_DOUBLE)
#define RIVLINK_TEST_SCRATCH (::orbi::build_paths::RIVLINK_TEST_SCRATCH)
#define RIVLINK_LIBRARY (::orbi::build_paths::RIVLINK_LIBRARY)
#define RIVLINK_REAL (::orbi::build_paths::RIVLINK_REAL)
// The macros must come after the declarations above. Defined earlier, they would turn each
// declared name into a parenthesised expression, and the header would not compile. For the same
// reason none of these names may also be given to the compiler as a -D definition.
#define ORBI_DRIVER_DIR (::orbi::build_paths::ORBI_DRIVER_DIR)
#define ORBI_KX_TEST_DRIVER_DIR (::orbi::build_paths::ORBI_KX_TEST_DRIVER_DIR)
#define ORBI_TEST_DRIVER_DIR (::orbi::build_paths::ORBI_TEST_DRIVER_DIR)
#define ORBI_EFFECT_TEST_DRIVER_DIR (::orbi::build_paths::ORBI_EFFECT_TEST_DRIVER_DIR)
#define ORBI_EFFECT_TEST_LIB_DIR (::orbi::build_paths::ORBI_EFFECT_TEST_LIB_DIR)
#define KXCTL_TEST_DRIVERS (::orbi::build_paths::KXCTL_TEST_DRIVERS)
#define MIDI_SCRIPT_DRIVER_DIR (::orbi::build_paths::MIDI_SCRIPT_DRIVER_DIR)
#define FAKE_LINK_DIR (::orbi::build_paths::FAKE_LINK_DIR)
#define TEST_COMPONENT_DIR (::orbi::build_paths::TEST_COMPONENT_DIR)
#define MSGPUMP_PROGRAM (::orbi::build_paths::MSGPUMP_PROGRAM)
#define MSGPUMP_FAULTS_DIR (::orbi::build_paths::MSGPUMP_FAULTS_DIR)
#define MSGPUMP_NOLINK_DIR (::orbi::build_paths::MSGPUMP_NOLINK_DIR)
// After this header is included the qualified form no longer works:
// orbi::build_paths::ORBI_BINARY_DIR would expand in its last part and become a syntax error.
// Write the bare name.
#define ORBI_BINARY_DIR (::orbi::build_paths::ORBI_BINARY_DIR)
#define ORBIHOST_PROGRAM (::orbi::build_paths::ORBIHOST_PROGRAM)
#define ORBIHOST_CORE_LIBRARY (::orbi::build_paths::ORBIHOST_CORE_LIBRARY)
#define ORBIEDIT_PROGRAM (::orbi::build_paths::ORBIEDIT_PROGRAM)
#define TEST_SEQUENCER (::orbi::build_paths::TEST_SEQUENCER)
#define DLLVERSION_PROBE (::orbi::build_paths::DLLVERSION_PROBE)
#define FAKE_ASPI_LIBRARY (::orbi::build_paths::FAKE_ASPI_LIBRARY)
#define FAKE_CONVERTER (::orbi::build_paths::FAKE_CONVERTER)
#define ORBI_GSF_TOOL (::orbi::build_paths::ORBI_GSF_TOOL)
#define VOX_FUZZ_CORPUS (::orbi::build_paths::VOX_FUZZ_CORPUS)
#define CLIPBOARD_FUZZ_CORPUS (::orbi::build_paths::CLIPBOARD_FUZZ_CORPUS)
#define TLXREG32 (::orbi::build_paths::TLXREG32)
#define TQE1_LIBRARY (::orbi::build_paths::TQE1_LIBRARY)
// A new value needs both a declaration and a macro. With the declaration alone, the bare name is
// unknown outside the namespace; with the macro alone, the first use fails to compile.
#define SUITE_PROGRAM_FOLDER_FILES (::orbi::build_paths::SUITE_PROGRAM_FOLDER_FILES)
#define SUITE_PLUGIN_FOLDER_FILES (::orbi::build_paths::SUITE_PLUGIN_FOLDER_FILES)
#define TQE2_LIBRARY (::orbi::build_paths::TQE2_LIBRARY)
#define TQE3_LIBRARY (::orbi::build_paths::TQE3_LIBRARY)
#define SMPCONV_LIBRARY (::orbi::build_paths::SMPCONV_LIBRARY)
#define SMPCONV_SHOTS_DIR (::orbi::build_paths::SMPCONV_SHOTS_DIR)
#define ORBCONV_LIBRARY (::orbi::build_paths::ORBCONV_LIBRARY)
#define ORBCONV_SHOTS_DIR (::orbi::build_paths::ORBCONV_SHOTS_DIR)
#define CONVERTER_SHOTS_DIR (::orbi::build_paths::CONVERTER_SHOTS_DIR)
#define DATABASE_SHOTS_DIR (::orbi::build_paths::DATABASE_SHOTS_DIR)
#define DISKIMPORT_LIBRARY (::orbi::build_paths::DISKIMPORT_LIBRARY)
#define AUDCONV_LIBRARY (::orbi::build_paths::AUDCONV_LIBRARY)
#define MKCABSET_PATH (::orbi::build_paths::MKCABSET_PATH)
#define ARGV_RECORDER (::orbi::build_paths::ARGV_RECORDER)
// Macros ignore scope, so a local variable, member or enumerator with one of these names would be
// replaced as well in a file that includes this header.
#define ORBI_MEDIA_DIR (::orbi::build_paths::ORBI_MEDIA_DIR)
