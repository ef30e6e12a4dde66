# kem_module(<name> [DEPS <targets...>] [TEST_DEPS <targets...>])
#
# Declares the static library of one module from every .cpp beside the calling
# CMakeLists.txt, and, when a tests/ folder exists, one GoogleTest executable
# <name>Tests from tests/*.cpp whose cases ctest lists by name.
function(kem_module name)
  cmake_parse_arguments(KM "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _srcs)
    message(FATAL_ERROR "kem_module(${name}): no sources in ${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  add_library(${name} STATIC ${_srcs})
  # The module publishes its own folder only (kem_include_view): an include of a header of a
  # module it does not link, directly or through another, finds no file.
  kem_include_view(${name} ${CMAKE_CURRENT_SOURCE_DIR} _view)
  target_include_directories(${name} PUBLIC ${_view})
  target_link_libraries(${name} PUBLIC ${KM_DEPS})
  # Test support shared by the tests of this module and of the modules above it (testing/):
  # built once as <name>Testing and linked by every later test executable.
  if(KEM_BUILD_TESTS)
    file(GLOB _testing CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/testing/*.cpp)
    if(_testing)
      add_library(${name}Testing STATIC ${_testing})
      target_link_libraries(${name}Testing PUBLIC ${name} Threads::Threads PRIVATE KemTestPeers)
      kem_test_build_options(${name}Testing)
      set_property(GLOBAL APPEND PROPERTY KEM_TESTING_LIBRARIES ${name}Testing)
    endif()
  endif()
  if(KEM_BUILD_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(KEM_TSAN)
      _kem_threaded_test_sources(_tests ${_tests})
    endif()
    if(_tests AND KEM_TEST_UNITY)
      _kem_test_units(_tests ${name}Tests ${_tests})
    endif()
    if(_tests)
      add_executable(${name}Tests ${_tests})
      set_target_properties(${name}Tests PROPERTIES UNITY_BUILD OFF)
      if(KEM_TEST_PCH)
        _kem_test_pch(${name}Tests)
      endif()
      get_property(_support GLOBAL PROPERTY KEM_TESTING_LIBRARIES)
      target_link_libraries(${name}Tests PRIVATE ${name} ${_support} ${KM_TEST_DEPS} KemTestPeers GTest::gtest
                            GTest::gtest_main Threads::Threads)
      kem_test_build_options(${name}Tests)
      # Every case carries its module's name as a label (ctest -L KemOs).
      gtest_discover_tests(${name}Tests DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${name}
                   ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:allocator_may_return_null=1;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
    endif()
  endif()
endfunction()

# Under ThreadSanitizer only the threaded suites run (scripts/threaded-suites), so a module's
# test executable is built from the files that define one of them, the files that define no test
# at all (helpers the others link against) and the files that register a global test
# environment (the program's shared set-up); the rest would only cost build time.
function(_kem_threaded_test_sources out)
  get_property(_re GLOBAL PROPERTY KEM_THREADED_SUITES_REGEX)
  if(NOT _re)
    set(_list ${PROJECT_SOURCE_DIR}/scripts/threaded-suites)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_list})
    file(STRINGS ${_list} _lines)
    set(_names)
    foreach(_line ${_lines})
      string(REGEX REPLACE "#.*" "" _line "${_line}")
      string(STRIP "${_line}" _line)
      if(_line)
        list(APPEND _names ${_line})
      endif()
    endforeach()
    list(JOIN _names "|" _alternatives)
    set(_re "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([ \t]*(${_alternatives})[ \t]*,")
    set_property(GLOBAL PROPERTY KEM_THREADED_SUITES_REGEX "${_re}")
  endif()
  set(_keep)
  set(_found FALSE)
  foreach(_file ${ARGN})
    file(STRINGS ${_file} _threaded REGEX "${_re}" LIMIT_COUNT 1)
    file(STRINGS ${_file} _any REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\(" LIMIT_COUNT 1)
    file(STRINGS ${_file} _environment REGEX "AddGlobalTestEnvironment" LIMIT_COUNT 1)
    if(_threaded)
      set(_found TRUE)
    endif()
    if(_threaded OR _environment OR NOT _any)
      list(APPEND _keep ${_file})
    endif()
  endforeach()
  if(_found)
    set(${out} ${_keep} PARENT_SCOPE)
  endif()
endfunction()

# Every test driver includes GoogleTest, which takes a third of a small driver's compile time to
# read: with KEM_TEST_PCH it is read once, into one precompiled header that every test
# executable reuses (built with the drivers' own options, so the compiler accepts it everywhere).
function(_kem_test_pch target)
  if(NOT TARGET KemTestPch)
    add_library(KemTestPch STATIC ${PROJECT_SOURCE_DIR}/cmake/KemTestPch.cpp)
    target_link_libraries(KemTestPch PUBLIC GTest::gtest)
    target_precompile_headers(KemTestPch PRIVATE <gtest/gtest.h> <algorithm> <atomic> <cstring> <memory> <string>
                              <thread> <vector>)
    kem_test_build_options(KemTestPch)
    target_compile_options(KemTestPch PRIVATE -pthread)
  endif()
  # The header and its users are compiled alike: without the libraries' -fPIC, as the
  # compiler's default position-independent executables.
  set_target_properties(KemTestPch ${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_precompile_headers(${target} REUSE_FROM KemTestPch)
  # Some packages' flags bring -pthread (which defines _REENTRANT) and the header is only used
  # where the macros agree, so every driver and the header are built with it.
  target_compile_options(${target} PRIVATE -pthread)
endfunction()

# Most of a test driver's compile time goes to the module headers it includes, not to its cases:
# with KEM_TEST_UNITY the drivers of one test program are compiled KEM_TEST_UNITY_BATCH at a time
# as one translation unit (tools/testunity/make_test_unit.py writes it), so those headers are
# read once per batch. Each driver keeps a namespace of its own there, so file-local helpers of
# the same name do not meet. A driver that cannot share a unit says so with a line
# "// kem: own-translation-unit" and is compiled alone. A unit names its drivers by their paths
# from the build folder, as ccache's base_dir names every other source, so that ccache serves the
# units of a clone anywhere.
function(_kem_test_units out target)
  set(_own)
  set(_shared)
  foreach(_file ${ARGN})
    file(STRINGS ${_file} _mark REGEX "^// kem: own-translation-unit" LIMIT_COUNT 1)
    if(_mark)
      list(APPEND _own ${_file})
    else()
      list(APPEND _shared ${_file})
    endif()
  endforeach()
  list(SORT _shared)
  set(_units)
  set(_batch)
  set(_index 0)
  set(_script ${PROJECT_SOURCE_DIR}/tools/testunity/make_test_unit.py)
  list(LENGTH _shared _left)
  foreach(_file ${_shared})
    list(APPEND _batch ${_file})
    math(EXPR _left "${_left} - 1")
    list(LENGTH _batch _size)
    if(_size EQUAL KEM_TEST_UNITY_BATCH OR _left EQUAL 0)
      set(_unit ${CMAKE_CURRENT_BINARY_DIR}/test-units/${target}_${_index}.cpp)
      add_custom_command(OUTPUT ${_unit}
                         COMMAND Python3::Interpreter -B ${_script} --relative-to ${PROJECT_BINARY_DIR} ${_unit} ${_batch}
                         DEPENDS ${_script} ${_batch}
                         COMMENT "Test unit ${target} ${_index}"
                         VERBATIM)
      # The unit's #line directives name the drivers, so GCC takes their fixtures for classes of
      # another file and warns about their anonymous-namespace bases; inside one unit that is moot.
      set_source_files_properties(${_unit} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
      list(APPEND _units ${_unit})
      set(_batch)
      math(EXPR _index "${_index} + 1")
    endif()
  endforeach()
  set(${out} ${_units} ${_own} PARENT_SCOPE)
endfunction()

# kem_test_build_options(<target>): test drivers and their support build without
# optimisation (they are compiled far more often than they run long); the libraries they
# test keep the optimisation of the build type. In the sanitizer build the drivers are checked
# by AddressSanitizer only: UndefinedBehaviorSanitizer stays on the code they test, and
# instrumenting the drivers' expanded assertions with it took a third of their compile time.
function(kem_test_build_options target)
  target_compile_options(${target} PRIVATE -O0)
  if(KEM_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
endfunction()

# kem_platform(<name> [DEPS ...]): a stand-in for one operating-system facility. Its headers are
# reached as "<facility>/<Header>.h" or "platform/<facility>/<Header>.h" (kem_include_view).
function(kem_platform name)
  cmake_parse_arguments(KP "" "" "DEPS;TEST_DEPS" ${ARGN})
  kem_module(${name} DEPS ${KP_DEPS} TEST_DEPS ${KP_TEST_DEPS})
endfunction()

# kem_include_view(<target> <folder> <out-var>)
#
# A module's headers are included as "<path>/<Header>.h", where <path> is its folder relative to
# SDK/Kem ("Os", "H264/common"), to platform/ ("x11") or to the source root ("app/Wpad",
# "platform/x11", "SDK/Kem/Cs"). Instead of the whole tree, each module publishes a folder of its
# own in the build tree, <build>/kem-include/<target>, that holds these paths as symbolic links to
# its source folder and nothing else; <out-var> receives that folder. A module nested in another
# one's folder (SDK/Kem/H264/common inside SDK/Kem/H264) is left out of the outer view: the outer
# path is then a real folder that links each of the outer module's own entries.
function(kem_include_view target folder out)
  file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${folder})
  set(_paths ${_rel})
  if(_rel MATCHES "^SDK/Kem/(.+)$")
    list(APPEND _paths ${CMAKE_MATCH_1})
  elseif(_rel MATCHES "^platform/(.+)$")
    list(APPEND _paths ${CMAKE_MATCH_1})
  endif()
  set(_view ${PROJECT_BINARY_DIR}/kem-include/${target})
  file(REMOVE_RECURSE ${_view})
  # Folders below this one that declare modules of their own.
  file(GLOB _nested LIST_DIRECTORIES false CONFIGURE_DEPENDS ${folder}/*/CMakeLists.txt)
  list(TRANSFORM _nested REPLACE "/CMakeLists.txt$" "")
  foreach(_path ${_paths})
    set(_link ${_view}/${_path})
    get_filename_component(_parent ${_link} DIRECTORY)
    file(MAKE_DIRECTORY ${_parent})
    if(NOT _nested)
      file(CREATE_LINK ${folder} ${_link} SYMBOLIC)
    else()
      file(MAKE_DIRECTORY ${_link})
      file(GLOB _entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${folder}/*)
      foreach(_entry ${_entries})
        if(NOT _entry IN_LIST _nested)
          get_filename_component(_entry_name ${_entry} NAME)
          file(CREATE_LINK ${_entry} ${_link}/${_entry_name} SYMBOLIC)
        endif()
      endforeach()
    endif()
  endforeach()
  set(${out} ${_view} PARENT_SCOPE)
endfunction()

# kem_include_view_add(<target> <folder>): a folder whose sources build into <target> without
# being a module of its own (the H.264 kernel tiers) is published in <target>'s view too.
function(kem_include_view_add target folder)
  get_filename_component(folder ${folder} ABSOLUTE)
  file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${folder})
  set(_paths ${_rel})
  if(_rel MATCHES "^SDK/Kem/(.+)$")
    list(APPEND _paths ${CMAKE_MATCH_1})
  endif()
  foreach(_path ${_paths})
    set(_link ${PROJECT_BINARY_DIR}/kem-include/${target}/${_path})
    get_filename_component(_parent ${_link} DIRECTORY)
    file(MAKE_DIRECTORY ${_parent})
    file(CREATE_LINK ${folder} ${_link} SYMBOLIC)
  endforeach()
endfunction()

# KemTestPeers: the test servers and harnesses under tests/peers, reached as
# "tests/peers/<Header>.h" by the test programs, the peers themselves and the benchmarks.
if(NOT TARGET KemTestPeers)
  add_library(KemTestPeers INTERFACE)
  set(_kem_peers_view ${PROJECT_BINARY_DIR}/kem-include/KemTestPeers)
  file(REMOVE_RECURSE ${_kem_peers_view})
  file(MAKE_DIRECTORY ${_kem_peers_view}/tests)
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/tests/peers ${_kem_peers_view}/tests/peers SYMBOLIC)
  target_include_directories(KemTestPeers INTERFACE ${_kem_peers_view})
endif()

# kem_bench(<name> SOURCES <files...> DEPS <targets...>): a Google Benchmark program. It reaches
# the benchmarks' shared headers as "bench/<Area>/<Header>.h" and the test peers' as
# "tests/peers/<Header>.h".
function(kem_bench name)
  cmake_parse_arguments(KB "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT TARGET KemBenchSupport)
    add_library(KemBenchSupport INTERFACE)
    set(_view ${PROJECT_BINARY_DIR}/kem-include/KemBenchSupport)
    file(REMOVE_RECURSE ${_view})
    file(MAKE_DIRECTORY ${_view})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/bench ${_view}/bench SYMBOLIC)
    target_include_directories(KemBenchSupport INTERFACE ${_view})
  endif()
  add_executable(${name} ${KB_SOURCES})
  target_link_libraries(${name} PRIVATE ${KB_DEPS} KemBenchSupport KemTestPeers benchmark::benchmark Threads::Threads)
endfunction()

# kem_test_paths(<target> <MACRO> <program target | file> [<MACRO> <program target | file>]...)
#
# Compile definitions that name, for a test program, a program built here or a file of the
# build or source folder: each <MACRO> becomes KemTestBuildPath("<path from the build folder>")
# or KemTestSourcePath("<path from the source folder>") (tests/peers/KemTestPath.h, which the
# sources that use the macro include), found when the test runs; anything outside both folders
# (/usr/bin/python3) stays a string literal. A definition that held the absolute path tied the
# object to the folder the tree was cloned into, and ccache served it to no other clone. The
# definitions are made once every directory has been read, so a program target may be declared
# after its user.
function(kem_test_paths target)
  set(_pairs ${ARGN})
  list(LENGTH _pairs _count)
  math(EXPR _odd "${_count} % 2")
  if(_count EQUAL 0 OR _odd)
    message(FATAL_ERROR "kem_test_paths(${target}): expects <MACRO> <program or file> pairs")
  endif()
  while(_pairs)
    list(POP_FRONT _pairs _macro _what)
    set_property(GLOBAL APPEND PROPERTY KEM_TEST_PATHS "${target}|${_macro}|${_what}")
  endwhile()
  get_property(_scheduled GLOBAL PROPERTY KEM_TEST_PATHS_SCHEDULED)
  if(NOT _scheduled)
    set_property(GLOBAL PROPERTY KEM_TEST_PATHS_SCHEDULED TRUE)
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _kem_test_paths_define)
  endif()
endfunction()

function(_kem_test_paths_define)
  get_property(_entries GLOBAL PROPERTY KEM_TEST_PATHS)
  foreach(_entry ${_entries})
    string(REPLACE "|" ";" _parts "${_entry}")
    list(GET _parts 0 _target)
    list(GET _parts 1 _macro)
    list(GET _parts 2 _what)
    if(TARGET ${_what})
      get_target_property(_type ${_what} TYPE)
      if(_type STREQUAL "EXECUTABLE")
        get_target_property(_dir ${_what} RUNTIME_OUTPUT_DIRECTORY)
      else()
        get_target_property(_dir ${_what} LIBRARY_OUTPUT_DIRECTORY)
      endif()
      if(NOT _dir)
        get_target_property(_dir ${_what} BINARY_DIR)
      endif()
      set(_path "${_dir}/$<TARGET_FILE_NAME:${_what}>")
    else()
      set(_path "${_what}")
    endif()
    string(FIND "${_path}" "${PROJECT_BINARY_DIR}/" _in_build)
    string(FIND "${_path}" "${PROJECT_SOURCE_DIR}/" _in_source)
    if(_in_build EQUAL 0)
      string(LENGTH "${PROJECT_BINARY_DIR}/" _skip)
      string(SUBSTRING "${_path}" ${_skip} -1 _relative)
      set(_value "KemTestBuildPath(\"${_relative}\")")
    elseif(_in_source EQUAL 0)
      string(LENGTH "${PROJECT_SOURCE_DIR}/" _skip)
      string(SUBSTRING "${_path}" ${_skip} -1 _relative)
      set(_value "KemTestSourcePath(\"${_relative}\")")
    else()
      set(_value "\"${_path}\"")
    endif()
    target_compile_definitions(${_target} PRIVATE "${_macro}=${_value}")
  endforeach()
endfunction()

# kem_unity_own_sources(<folder>): with KEM_PRODUCT_UNITY, every source of every target declared
# in <folder> and below that says "// kem: own-translation-unit" on a line of its own is compiled
# alone: its file-local names meet another file's of the same target, or it is compiled for other
# processors (target attributes, multiversioned functions), which a shared unit cannot mix.
function(kem_unity_own_sources folder)
  get_property(_targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_target ${_targets})
    get_target_property(_type ${_target} TYPE)
    if(_type STREQUAL "INTERFACE_LIBRARY" OR _type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(_sources ${_target} SOURCES)
    get_target_property(_dir ${_target} SOURCE_DIR)
    foreach(_source ${_sources})
      if(NOT _source MATCHES "\\.(c|cc|cpp|cxx)$")
        continue()
      endif()
      if(NOT IS_ABSOLUTE ${_source})
        set(_source ${_dir}/${_source})
      endif()
      if(NOT EXISTS ${_source})
        continue()
      endif()
      file(STRINGS ${_source} _mark REGEX "^// kem: own-translation-unit" LIMIT_COUNT 1)
      if(_mark)
        set_source_files_properties(${_source} TARGET_DIRECTORY ${_target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
  get_property(_subdirs DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(_subdir ${_subdirs})
    kem_unity_own_sources(${_subdir})
  endforeach()
endfunction()
