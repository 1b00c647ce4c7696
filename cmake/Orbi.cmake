# Project-wide compile settings and helpers for tests, benchmarks and fuzzers.

add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
# Qt's signals/slots/emit words would be macros over every file that includes Qt after the
# engine's records (which have fields named "slots"): Qt code says Q_SIGNALS, Q_SLOTS, Q_EMIT.
add_compile_definitions(QT_NO_KEYWORDS)
# Bit-exact fixed-point paths: never let the compiler reassociate floating point.
add_compile_options(-fno-fast-math)

# gold (binutils, beside every g++) links the many test programs with their line tables
# in a fraction of the default linker's time. mold 1.10 was used before: it laid out some
# programs so that the loader refused them, and without the read-only-after-relocation
# range it looped for ever on others, both by the lengths of the paths linked in.
add_link_options(-fuse-ld=gold)

if(ORBI_FUZZ)
  # Everything is instrumented for coverage; only fuzzer targets link the libFuzzer driver.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(ORBI_FUZZ=1)
  add_custom_target(fuzzers)
endif()

# Test code (the test programs' own sources, marked by orbi_test_code) is compiled alike in
# every configuration, so the sanitizer build takes the plain build's test objects from the
# compiler cache; it instruments everything else (the product and the test support), with
# assertions on (the configuration's flags are the plain build's, undone here), and links
# everything with the sanitizers' runtimes. A test asks orbi::testing::SanitizedBuild()
# (testing/sanitized.h).
define_property(TARGET PROPERTY ORBI_TEST_CODE BRIEF_DOCS "Compiled as test code")
if(ORBI_SANITIZE)
  set(_orbi_product "$<NOT:$<BOOL:$<TARGET_PROPERTY:ORBI_TEST_CODE>>>")
  add_compile_options("$<${_orbi_product}:-fsanitize=address,undefined;-fno-omit-frame-pointer;-fno-sanitize-recover=undefined;-O1;-UNDEBUG;-UQT_NO_DEBUG>")
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions("$<${_orbi_product}:ORBI_SANITIZE=1>")
endif()

# orbi_version_block(<target>): the target's file carries this build's version block
# (platform/version), which CFileVersionInfo and the installer's version rule read.
function(orbi_version_block target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/platform/version/version_block.cpp)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/platform/version/version_block.cpp
    TARGET_DIRECTORY ${target} PROPERTIES
    COMPILE_DEFINITIONS "ORBI_VERSION_MAJOR=${PROJECT_VERSION_MAJOR};ORBI_VERSION_MINOR=${PROJECT_VERSION_MINOR};ORBI_VERSION_PATCH=${PROJECT_VERSION_PATCH};ORBI_VERSION=\"${PROJECT_VERSION}\"")
endfunction()

# Test executables whose cases run in one process, registered as one CTest entry named after
# the executable: a process start per case was most of their time. Each was run whole,
# shuffled with two seeds, and in the sanitizer configuration, and passed. One whose cases come
# to need a fresh process each (private folders, process-wide state) leaves the list. A long
# one is named as <name>:<n> and split into n entries <name>.shard<k>, GoogleTest's shards.
set(ORBI_ONE_PROCESS_TESTS
  arena_tests base_tests boot_diag_log_tests drives_tests dspdeck_tests filespy_log_tests
  fxeditor_core_tests ipc_tests khost_tests kx_core_tests kx_mailbox_tests kx_voice_tests
  kxctl_file_tests kxctl_unit_tests midi_tests modfx_core_tests modfx_ui_tests orbconv_core_tests
  orbi_compreg_tests orbi_midimix_tests orbi_midimix_ui_tests orbiedit_inst_tree_tests
  orbiedit_models_tests orbihost_comp_gui_tests orbihost_comp_tests orbihost_core_tests
  orbihost_database_dialog_logic_tests orbihost_database_dialog_tests
  orbihost_database_indexer_tests orbihost_database_tests orbihost_doc_tests orbihost_dsp_tests
  orbihost_dsp_ui_tests orbihost_engine_tests orbihost_firstrun_core_tests orbihost_firstrun_tests
  orbihost_kit_rules_tests orbihost_loader_pane_tests orbihost_perf_tests
  orbihost_ports_panel_gui_tests orbihost_ports_panel_tests orbihost_program_tests
  orbihost_result_list_logic_tests orbihost_result_list_tests orbihost_settings_tests
  orbihost_upgrade_tests orbimidi_bridge_tests profile_tests reformat_tests riff_tests scsi_tests
  setup_app_tests setup_engine_tests setup_entries_tests setup_wizard_tests
  shared_tests smpconv_convert_tests smpconv_core_tests smpconv_pane_logic_tests storage_tests
  tqe3_core_tests tqe3_ui_tests
  audconv_core_tests audio_tests:2 kx_driver_tests kx_dsp_tests kx_effects_tests:2 kx_midi_tests
  kx_mixer_tests:4 kx_render_tests:2 orbiedit_document_tests orbiedit_region_parts_tests
  orbihost_app_core_tests orbihost_app_tests orbihost_database_component_tests
  orbihost_loader_logic_tests rivlink_loader_tests setup_script_tests vox_tests:2
  orbiedit_views_tests:4 orbihost_database_manager_tests orbihost_diag_tests orbihost_pages_tests:2
  orbihost_settings_core_tests orbihost_ui_tests:4 orbimidi_tests registry_tests rivlink_midi_tests:2
  rivlink_unit_tests:2 setup_ui_tests)

# Test code runs once per case, and a test object spent most of its compile time in the
# optimiser (-O2: a third more than -Og; -O1 under the sanitizers: half as much again). -Og
# still keeps a test's own loops (correlations, sums over a card's output) fast. The product's
# libraries and programs keep the configuration's level; it comes after the configuration's
# flags, so it wins.
set(ORBI_TEST_OPTIMIZE -Og CACHE STRING "Optimisation level of test executables' own sources")
function(orbi_test_code target)
  set_target_properties(${target} PROPERTIES ORBI_TEST_CODE ON)
  target_compile_options(${target} PRIVATE ${ORBI_TEST_OPTIMIZE})
  if(ORBI_TEST_UNITY_BATCH GREATER 1 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A test file included by a unit source is a header to gcc, which then warns of every
    # test whose fixture lies in the file's anonymous namespace.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# A test program's sources are compiled ORBI_TEST_UNITY_BATCH at a time, each batch one
# generated source that includes them: most of a small test file's time is parsing the same
# GoogleTest, Qt and engine headers. The generated source names the files by paths relative
# to itself, so a fresh clone's build finds the same objects in the compiler cache. A file
# listed in ORBI_TEST_UNITY_SKIP compiles alone. 0 or 1 compiles every file alone.
set(ORBI_TEST_UNITY_BATCH 8 CACHE STRING "Test sources compiled together in one unit")
# These define file-local names that another file of their program defines too.
set(ORBI_TEST_UNITY_SKIP
  editor/views/tests/inst_wiz_process_tests.cpp
  editor/views/tests/macro_dialog_tests.cpp
  editor/views/tests/region_view_process_tests.cpp
  editor/views/tests/zr_frame_process_tests.cpp
  engine/effects/tests/chorus_tests.cpp
  engine/effects/tests/contoureq_tests.cpp
  engine/effects/tests/tapdelay_tests.cpp
  engine/mixer/tests/output_stage_tests.cpp
  engine/render/tests/render_tests.cpp
  enginectl/tests/connection_process_tests.cpp
  enginectl/tests/dead_process_e2e_tests.cpp
  enginectl/tests/link_faults_e2e_tests.cpp
  enginectl/tests/engine_use_e2e_tests.cpp
  enginelink/tests/capture_process_tests.cpp
  enginelink/tests/capture_tests.cpp
  enginelink/tests/registry_tests.cpp
  host/core/util/tests/utilities_tests.cpp
  host/ports/pages/tests/capture_logic_tests.cpp
  host/ports/pages/tests/dwave_builder_tests.cpp
  instfile/tests/wave_tests.cpp
  setup/engine/tests/uninstall_tests.cpp
)
function(orbi_test_unity name sources_var)
  set(sources ${${sources_var}})
  if(ORBI_TEST_UNITY_BATCH LESS 2)
    return()
  endif()
  set(kept "")
  set(batch "")
  set(batches 0)
  foreach(src IN LISTS sources)
    get_filename_component(path "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${path}")
    if(NOT src MATCHES "\\.cpp$" OR rel IN_LIST ORBI_TEST_UNITY_SKIP OR NOT path MATCHES "^${CMAKE_SOURCE_DIR}/")
      list(APPEND kept "${src}")
      continue()
    endif()
    list(APPEND batch "${path}")
    list(LENGTH batch n)
    if(n EQUAL ORBI_TEST_UNITY_BATCH)
      _orbi_test_unity_batch()
    endif()
  endforeach()
  _orbi_test_unity_batch()
  set(${sources_var} ${kept} PARENT_SCOPE)
endfunction()

# Writes the batch gathered by orbi_test_unity (one file stays as it is).
macro(_orbi_test_unity_batch)
  list(LENGTH batch n)
  if(n EQUAL 1)
    list(APPEND kept ${batch})
  elseif(n GREATER 1)
    set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}_unity_${batches}.cpp")
    set(body "// Generated by orbi_test_unity for ${name}.\n")
    foreach(path IN LISTS batch)
      file(RELATIVE_PATH inc "${CMAKE_CURRENT_BINARY_DIR}" "${path}")
      string(APPEND body "#include \"${inc}\"\n")
    endforeach()
    file(CONFIGURE OUTPUT "${out}" CONTENT "${body}" @ONLY)
    list(APPEND kept "${out}")
    math(EXPR batches "${batches} + 1")
  endif()
  set(batch "")
endmacro()

# orbi_test(<name> LABEL <unit|process|gui> SOURCES ... LIBS ... [FIXTURES fixture...]
#           [RESOURCE_LOCK <lock> <cases>])
# One GoogleTest executable whose cases are registered with CTest one by one (or, when it is in
# ORBI_ONE_PROCESS_TESTS, as one entry or as shards); FIXTURES names CTest fixtures each case
# needs set up first; the cases the GoogleTest filter <cases> matches hold the CTest resource
# lock <lock>, so that CTest runs no two of them at once (a wait for a resource the cases share
# then does not count against their time limit). Every test process gets private ORBI_HOME /
# ORBI_RUNTIME folders from orbi_gtest_main.
function(orbi_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;FIXTURES;RESOURCE_LOCK" ${ARGN})
  if(ORBI_FUZZ)
    return()
  endif()
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    # Tests of real processes slow down several times on an oversubscribed machine; the
    # bound only stops a hang.
    if(T_LABEL STREQUAL "process")
      set(T_TIMEOUT 300)
    else()
      set(T_TIMEOUT 120)
    endif()
  endif()
  orbi_test_unity(${name} T_SOURCES)
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} orbi_gtest_main)
  orbi_test_code(${name})
  set(fixtures "")
  if(T_FIXTURES)
    set(fixtures FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  # Without timings from an earlier run CTest starts the costlier entries first: processes,
  # then windows, then the rest, so that the long ones do not end the run alone.
  if(T_LABEL STREQUAL "process")
    set(cost 20)
  elseif(T_LABEL STREQUAL "gui")
    set(cost 5)
  else()
    set(cost 1)
  endif()
  set(shards 0)
  if(name IN_LIST ORBI_ONE_PROCESS_TESTS)
    set(shards 1)
  else()
    set(split ${ORBI_ONE_PROCESS_TESTS})
    list(FILTER split INCLUDE REGEX "^${name}:[0-9]+$")
    if(split)
      string(REGEX REPLACE "^.*:" "" shards "${split}")
    endif()
  endif()
  if(shards GREATER 0)
    # The bound covers all the cases; a failure's output names the cases that failed.
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 5")
    math(EXPR cost "${cost} * 10")
    if(shards EQUAL 1)
      add_test(NAME ${name} COMMAND ${name})
      set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} COST ${cost} ${fixtures})
      return()
    endif()
    math(EXPR last "${shards} - 1")
    foreach(k RANGE ${last})
      add_test(NAME ${name}.shard${k} COMMAND ${name})
      set_tests_properties(${name}.shard${k} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} COST ${cost}
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${k}" ${fixtures})
    endforeach()
    return()
  endif()
  # Cases are listed when the executable is linked, in parallel with the rest of the build,
  # rather than one executable after another when CTest starts. The bound only stops a hang.
  set(discovery DISCOVERY_MODE POST_BUILD DISCOVERY_TIMEOUT 300)
  set(properties LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} COST ${cost} ${fixtures})
  if(T_RESOURCE_LOCK)
    list(GET T_RESOURCE_LOCK 0 lock)
    list(GET T_RESOURCE_LOCK 1 cases)
    gtest_discover_tests(${name} ${discovery} TEST_FILTER "-${cases}" PROPERTIES ${properties})
    gtest_discover_tests(${name} ${discovery} TEST_FILTER "${cases}" PROPERTIES ${properties} RESOURCE_LOCK ${lock})
  else()
    gtest_discover_tests(${name} ${discovery} PROPERTIES ${properties})
  endif()
endfunction()

# orbi_build_paths(<target> NAME value [NAME value ...]): paths of the build and source trees
# (programs, modules, folders) that the target's code reads through the macros of
# testing/build_paths.h. The values are compiled into one generated source of the target
# instead of being -D definitions: an object whose text held the checkout's path would miss
# the compiler cache in every fresh clone. Values may hold generator expressions.
function(orbi_build_paths target)
  set(pairs ${ARGN})
  set(body "// Generated by orbi_build_paths for ${target}.\nnamespace orbi::build_paths {\n")
  while(pairs)
    list(POP_FRONT pairs name value)
    string(APPEND body "extern const char* const ${name};\nconst char* const ${name} = \"${value}\";\n")
  endwhile()
  string(APPEND body "}  // namespace orbi::build_paths\n")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_build_paths.cpp")
  file(GENERATE OUTPUT "${out}" CONTENT "${body}")
  target_sources(${target} PRIVATE "${out}")
endfunction()

# orbi_bench(<name> SOURCES ... LIBS ...): a Google Benchmark program, built, not run by CI.
function(orbi_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ORBI_BENCH)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# orbi_fuzzer(<name> SOURCES ... LIBS ... [CORPUS dir...] [RUNS n])
# A libFuzzer target, only in the clang fuzz configuration, with a short smoke run
# registered in CTest under the label "fuzz".
function(orbi_fuzzer name)
  cmake_parse_arguments(F "" "RUNS" "SOURCES;LIBS;CORPUS" ${ARGN})
  if(NOT ORBI_FUZZ)
    return()
  endif()
  if(NOT F_RUNS)
    set(F_RUNS 20000)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  add_dependencies(fuzzers ${name})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  # A fixed seed: a fresh clone's smoke run explores the same inputs every time.
  set(args -runs=${F_RUNS} -seed=1 -max_len=65536 -rss_limit_mb=2048 ${work})
  if(F_CORPUS)
    list(APPEND args ${F_CORPUS})
  endif()
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${name}.smoke COMMAND $<TARGET_FILE:${name}> ${args})
  # The first sanitizer report ends the run with a failure.
  set_tests_properties(${name}.smoke PROPERTIES LABELS fuzz TIMEOUT 900
    ENVIRONMENT "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
endfunction()

include(GoogleTest)

# orbi_help_document(<source> DIRECTORY <build folder> [DESTINATION <install folder>]): a help
# document put beside what opens it in the build tree and, with DESTINATION, in the installed
# suite.
function(orbi_help_document source)
  cmake_parse_arguments(H "" "DIRECTORY;DESTINATION" "" ${ARGN})
  get_filename_component(name ${source} NAME)
  configure_file(${source} ${H_DIRECTORY}/${name} COPYONLY)
  if(H_DESTINATION)
    install(FILES ${source} DESTINATION ${H_DESTINATION} COMPONENT suite)
  endif()
endfunction()
