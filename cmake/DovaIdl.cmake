# dova_idl_generate(TARGET target FILES a.idl ...
#                   [INCLUDE_DIRS dir ...] [OUTPUT_DIR dir] [OPTIONS opt ...])
#
# Compiles each IDL file with dova-idl into <OUTPUT_DIR>/<name>.h and
# <name>.cc (OUTPUT_DIR defaults to ${CMAKE_CURRENT_BINARY_DIR}/idl), adds
# the sources to the target and the output directory to its include path.
# A file is compiled again when it or any file it includes changes.
# INCLUDE_DIRS are searched for #include files; OPTIONS go to dova-idl as
# they are (for example -DNAME or --init-priority=N).

find_package(Python3 REQUIRED COMPONENTS Interpreter)

if(NOT DOVA_IDL_PROGRAM)
  # In the source tree, or installed beside this file.
  foreach(candidate
      "${CMAKE_CURRENT_LIST_DIR}/../tools/idl/dova-idl"
      "${CMAKE_CURRENT_LIST_DIR}/../../../share/dova/idl/dova-idl")
    if(EXISTS "${candidate}")
      get_filename_component(DOVA_IDL_PROGRAM "${candidate}" ABSOLUTE)
      break()
    endif()
  endforeach()
endif()
set(DOVA_IDL_PROGRAM "${DOVA_IDL_PROGRAM}" CACHE FILEPATH "The dova-idl compiler")

function(dova_idl_generate)
  cmake_parse_arguments(ARG "" "TARGET;OUTPUT_DIR" "FILES;INCLUDE_DIRS;OPTIONS" ${ARGN})
  if(NOT ARG_TARGET OR NOT ARG_FILES)
    message(FATAL_ERROR "dova_idl_generate: TARGET and FILES are required")
  endif()
  if(NOT DOVA_IDL_PROGRAM OR NOT EXISTS "${DOVA_IDL_PROGRAM}")
    message(FATAL_ERROR "dova_idl_generate: dova-idl not found (set DOVA_IDL_PROGRAM)")
  endif()
  if(NOT ARG_OUTPUT_DIR)
    set(ARG_OUTPUT_DIR "${CMAKE_CURRENT_BINARY_DIR}/idl")
  endif()
  file(MAKE_DIRECTORY "${ARG_OUTPUT_DIR}")
  get_filename_component(compiler_dir "${DOVA_IDL_PROGRAM}" DIRECTORY)
  file(GLOB compiler_sources "${compiler_dir}/dovaidl/*.py")
  set(incs)
  foreach(dir IN LISTS ARG_INCLUDE_DIRS)
    get_filename_component(dir "${dir}" ABSOLUTE)
    list(APPEND incs -I "${dir}")
  endforeach()
  foreach(idl IN LISTS ARG_FILES)
    get_filename_component(idl "${idl}" ABSOLUTE)
    get_filename_component(stem "${idl}" NAME_WE)
    set(h "${ARG_OUTPUT_DIR}/${stem}.h")
    set(cc "${ARG_OUTPUT_DIR}/${stem}.cc")
    set(dep "${ARG_OUTPUT_DIR}/${stem}.d")
    add_custom_command(
      OUTPUT "${h}" "${cc}"
      COMMAND "${Python3_EXECUTABLE}" -B "${DOVA_IDL_PROGRAM}" ${incs} ${ARG_OPTIONS}
              -o "${ARG_OUTPUT_DIR}" --depfile "${dep}" "${idl}"
      DEPENDS "${idl}" ${compiler_sources}
      DEPFILE "${dep}"
      COMMENT "dova-idl ${stem}.idl"
      VERBATIM)
    target_sources(${ARG_TARGET} PRIVATE "${cc}" "${h}")
  endforeach()
  target_include_directories(${ARG_TARGET} PUBLIC "$<BUILD_INTERFACE:${ARG_OUTPUT_DIR}>")
endfunction()
