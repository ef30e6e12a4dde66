# libFuzzer targets for every parser of outside input.
#
# kem_fuzz_target(<name> SOURCES <files...> [DEPS <targets...>] [CORPUS <dir>] [DICT <file>]
#                 [MAX_LEN <bytes>])
#
# <files> define LLVMFuzzerTestOneInput (and optionally LLVMFuzzerInitialize). CORPUS is the
# seed corpus (default: corpus/ beside the calling CMakeLists.txt), DICT an optional
# libFuzzer dictionary, MAX_LEN the longest input scripts/fuzz lets libFuzzer make (longer
# seeds are cut; default: libFuzzer's own choice from the corpus).
#  - Normal build (tests on): <name>Replay, an executable that feeds every seed file through
#    the same entry point, registered with ctest, so the sanitizer test build replays seeds.
#  - Configured with clang and -DKEM_FUZZ=ON: <name>Fuzzer, the real libFuzzer binary
#    (-fsanitize=fuzzer,address,undefined); scripts/fuzz builds and runs every one of them.
option(KEM_FUZZ "Build the libFuzzer binaries (clang only; see scripts/fuzz)" OFF)

if(KEM_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KEM_FUZZ needs clang (configure with CC=clang CXX=clang++ or use scripts/fuzz)")
  endif()
  if(KEM_SANITIZE OR KEM_TSAN)
    message(FATAL_ERROR "KEM_FUZZ brings its own sanitizers; leave KEM_SANITIZE and KEM_TSAN off")
  endif()
  # Every library the fuzzers link is instrumented for coverage and checked by the sanitizers.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# The replay driver's main, compiled once and linked by every <name>Replay.
if(KEM_BUILD_TESTS AND NOT KEM_FUZZ)
  add_library(KemFuzzReplayMain STATIC ${CMAKE_CURRENT_LIST_DIR}/../fuzz/KemFuzzReplay.cpp)
endif()

# The fuzz drivers' shared headers, reached as "fuzz/<Header>.h" (each module publishes only its
# own folder, so the source root is not on any include path).
if(NOT TARGET KemFuzzSupport)
  add_library(KemFuzzSupport INTERFACE)
  set(_kem_fuzz_view ${PROJECT_BINARY_DIR}/kem-include/KemFuzzSupport)
  file(REMOVE_RECURSE ${_kem_fuzz_view})
  file(MAKE_DIRECTORY ${_kem_fuzz_view})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/fuzz ${_kem_fuzz_view}/fuzz SYMBOLIC)
  target_include_directories(KemFuzzSupport INTERFACE ${_kem_fuzz_view})
endif()

function(kem_fuzz_target name)
  cmake_parse_arguments(KF "" "CORPUS;DICT;MAX_LEN" "SOURCES;DEPS" ${ARGN})
  if(NOT KF_MAX_LEN)
    set(KF_MAX_LEN 0) # libFuzzer's -max_len=0: its own choice
  endif()
  if(NOT KF_SOURCES)
    message(FATAL_ERROR "kem_fuzz_target(${name}): SOURCES is required")
  endif()
  if(NOT KF_CORPUS)
    set(KF_CORPUS corpus)
  endif()
  get_filename_component(_corpus ${KF_CORPUS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(_dict "")
  if(KF_DICT)
    get_filename_component(_dict ${KF_DICT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()

  if(KEM_FUZZ)
    add_executable(${name}Fuzzer ${KF_SOURCES})
    target_link_libraries(${name}Fuzzer PRIVATE ${KF_DEPS} KemFuzzSupport)
    target_link_options(${name}Fuzzer PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY KEM_FUZZ_MANIFEST "${name}\t$<TARGET_FILE:${name}Fuzzer>\t${_corpus}\t${KF_MAX_LEN}\t${_dict}")
    set_property(GLOBAL APPEND PROPERTY KEM_FUZZ_TARGETS ${name}Fuzzer)
  elseif(KEM_BUILD_TESTS)
    add_executable(${name}Replay ${KF_SOURCES})
    target_link_libraries(${name}Replay PRIVATE ${KF_DEPS} KemFuzzSupport KemFuzzReplayMain)
    add_test(NAME ${name}Replay COMMAND ${name}Replay ${_corpus})
    set_tests_properties(${name}Replay PROPERTIES
      ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:allocator_may_return_null=1;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
  endif()
endfunction()

# After the whole tree is read: the list scripts/fuzz runs (name, binary, corpus, longest
# input, dictionary per line) and one target that builds every fuzzer.
function(_kem_fuzz_finish)
  get_property(_targets GLOBAL PROPERTY KEM_FUZZ_TARGETS)
  get_property(_manifest GLOBAL PROPERTY KEM_FUZZ_MANIFEST)
  string(REPLACE ";" "\n" _content "${_manifest}")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets.txt CONTENT "${_content}\n")
  add_custom_target(KemFuzzers)
  if(_targets)
    add_dependencies(KemFuzzers ${_targets})
  endif()
endfunction()
if(KEM_FUZZ)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _kem_fuzz_finish)
endif()
