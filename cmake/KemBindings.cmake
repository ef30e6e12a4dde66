# kem_bindings(<target> SCHEMA <file> [OUTPUT_PREFIX <name>])
#
# Generates the C++ binding of one message family at build time with tools/bindgen and
# adds it to <target>. The schema file (format: tools/bindgen/README.md) sits beside the
# module that owns the family; OUTPUT_PREFIX defaults to the schema file's name without
# extension. The outputs go to <build>/generated/<target>/<Module>/<OUTPUT_PREFIX>.h, .cpp and
# Vectors.cpp (the operations of its vector families),
# where <Module> is the folder of the calling CMakeLists.txt (its path relative to SDK/Kem for a
# module there, "H264/common"; its name elsewhere, "Portal"), so the header is included as
# "<Module>/<OUTPUT_PREFIX>.h" like any other header of the module; <target> publishes its own
# generated folder only. Generated code is never committed: a fix goes into the schema file or
# the generator.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(KEM_BINDGEN_DIR ${CMAKE_CURRENT_LIST_DIR}/../tools/bindgen)
file(GLOB KEM_BINDGEN_SOURCES CONFIGURE_DEPENDS ${KEM_BINDGEN_DIR}/*.py)

function(kem_bindings target)
  cmake_parse_arguments(KB "" "SCHEMA;OUTPUT_PREFIX" "" ${ARGN})
  if(NOT KB_SCHEMA)
    message(FATAL_ERROR "kem_bindings(${target}): SCHEMA is required")
  endif()
  get_filename_component(_schema ${KB_SCHEMA} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT KB_OUTPUT_PREFIX)
    get_filename_component(KB_OUTPUT_PREFIX ${_schema} NAME_WE)
  endif()
  file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR}/SDK/Kem ${CMAKE_CURRENT_SOURCE_DIR})
  if(_rel MATCHES "^\\.\\.")
    get_filename_component(_module ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  else()
    set(_module ${_rel})
  endif()
  set(_root ${PROJECT_BINARY_DIR}/generated/${target})
  set(_out ${_root}/${_module}/${KB_OUTPUT_PREFIX})
  add_custom_command(
    OUTPUT ${_out}.h ${_out}.cpp ${_out}Vectors.cpp
    COMMAND Python3::Interpreter ${KEM_BINDGEN_DIR}/bindgen.py
            --schema ${_schema} --output ${_out} --header ${_module}/${KB_OUTPUT_PREFIX}.h
            --root ${PROJECT_SOURCE_DIR} --depfile ${_out}.d
    DEPENDS ${_schema} ${KEM_BINDGEN_SOURCES}
    DEPFILE ${_out}.d
    COMMENT "Generating ${_module}/${KB_OUTPUT_PREFIX} from ${KB_SCHEMA}"
    VERBATIM)
  target_sources(${target} PRIVATE ${_out}.cpp ${_out}Vectors.cpp ${_out}.h)
  # Under a sanitizer the bindings' size makes -O2 the larger part of their build time; the
  # checks are the same at -O1 and parsing speed does not matter there. The vector families'
  # operations (every one of them compiled, used or not) take longest to optimise and are thin
  # loops over the records' own functions: they are compiled at -O0, and without the
  # UndefinedBehaviorSanitizer, which took a third of their time (the same container templates
  # stay under it in the core families of KemOs; AddressSanitizer watches these copies too).
  if(KEM_SANITIZE OR KEM_TSAN)
    set_source_files_properties(${_out}.cpp PROPERTIES COMPILE_OPTIONS -O1)
    set_source_files_properties(${_out}Vectors.cpp PROPERTIES COMPILE_OPTIONS -O0)
  endif()
  if(KEM_SANITIZE)
    set_source_files_properties(${_out}Vectors.cpp PROPERTIES COMPILE_OPTIONS "-O0;-fno-sanitize=undefined")
  endif()
  # A test program's bindings (AppPortalTests) include no GoogleTest, and the drivers' precompiled
  # header, made at -O0, is refused at -O1 with a warning.
  set_source_files_properties(${_out}.cpp ${_out}Vectors.cpp PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  target_include_directories(${target} PUBLIC ${_root})
endfunction()

# The generator's own tests (schema checks and output shape).
if(KEM_BUILD_TESTS)
  add_test(NAME KemBindgenTests
           COMMAND Python3::Interpreter -B -m unittest discover -s ${KEM_BINDGEN_DIR} -p "test_*.py" -v)
endif()
