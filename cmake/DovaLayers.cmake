# One object library per layer folder of orb/ (and ir/, daemon/ later), all
# linked into libdova.so.  A layer names the layers below it that it may use;
# their folders, and only theirs, are on its private include path, so a
# private header of any other layer does not compile.  Layers are declared
# bottom-up and may only depend on layers already declared, which keeps the
# graph free of cycles.
#
#   dova_layer(NAME SOURCES a.cc b.cc DEPENDS base os)
#
# The few edges against the order that the design needs go through public
# headers only; the layer's README names them with their reason, and
# tests/layout/upward_includes.txt lists each such include.  The layer of
# each public header is in DovaPublicHeaders.txt (see dova_layers_done).

set_property(GLOBAL PROPERTY DOVA_LAYERS "")

# The library exports what include/ declares and nothing else.  Its objects
# are compiled with hidden visibility and see each public header through a
# wrapper (in the build tree, first on their include path) that declares
# the header's contents under default visibility.  Private headers and the
# sources' own classes stay hidden: their symbols bind inside the library,
# cost no dynamic symbol, and their relocations need no lookup at load.
set(DOVA_EXPORT_INCLUDE ${CMAKE_BINARY_DIR}/export-include)
file(GLOB_RECURSE DOVA_PUBLIC_HEADERS CONFIGURE_DEPENDS RELATIVE ${DOVA_SOURCE_DIR}/include
     ${DOVA_SOURCE_DIR}/include/*.h)
foreach(h IN LISTS DOVA_PUBLIC_HEADERS)
  file(CONFIGURE OUTPUT ${DOVA_EXPORT_INCLUDE}/${h} @ONLY CONTENT
"// Made by cmake/DovaLayers.cmake: the public header, exported.
#pragma GCC visibility push(default)
#include_next <@h@>
#pragma GCC visibility pop
")
endforeach()

# The layers no call runs through, compiled for size: the generated
# modules of the repository, the POA's and the interceptors' interfaces
# (gen_core), the Implementation Repository's servants, the BOA and DynAny.
# The call path (base up to giop, core, poa, and cmake/hot_functions.txt)
# keeps -O2, and so do the repository's servants (ir): at -Os their
# lookups are a seventh slower and their construction vtables outgrow
# what the code saves.  The library links these layers' objects last, so
# that an inline function compiled in a hot and in a cold layer keeps its
# hot, -O2 copy.
set(DOVA_SIZE_LAYERS gen_core daemon boa dynany)

function(dova_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPENDS" ${ARGN})
  if(NOT L_SOURCES)
    message(FATAL_ERROR "layer ${name}: no sources")
  endif()
  set(target dova_${name})
  set(reach ${L_DEPENDS})
  foreach(dep IN LISTS L_DEPENDS)
    get_property(known GLOBAL PROPERTY DOVA_LAYER_${dep}_REACH SET)
    if(NOT known)
      message(FATAL_ERROR "layer ${name} depends on ${dep}, which is not declared below it")
    endif()
    get_property(dep_reach GLOBAL PROPERTY DOVA_LAYER_${dep}_REACH)
    list(APPEND reach ${dep_reach})
  endforeach()
  list(REMOVE_DUPLICATES reach)
  set_property(GLOBAL PROPERTY DOVA_LAYER_${name}_REACH "${reach}")
  set_property(GLOBAL PROPERTY DOVA_LAYER_${name}_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set_property(GLOBAL APPEND PROPERTY DOVA_LAYERS ${name})

  add_library(${target} OBJECT ${L_SOURCES})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # Calls inside the library bind inside it (see the link of dova): the
  # compiler may inline and call them directly instead of through the PLT.
  # Its few thread-local words (under 200 octets) sit in the static block
  # the loader sets aside, even for a library opened later: reaching them
  # is then one load, not a call per use.
  target_compile_options(${target} PRIVATE -Wall -Wextra -fno-semantic-interposition
                         -ftls-model=initial-exec)
  # Inline functions are compiled into each user that calls them: the
  # library's own copies need not be exported either.
  target_compile_options(${target} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
  target_include_directories(${target} BEFORE PRIVATE ${DOVA_EXPORT_INCLUDE})
  # A section per function: the link of libdova.so drops those nothing
  # calls and places the call path's together (DOVA_HOT_LAYOUT).
  target_compile_options(${target} PRIVATE -ffunction-sections)
  if(name IN_LIST DOVA_SIZE_LAYERS)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-Os>)
    target_compile_definitions(${target} PRIVATE DOVA_SIZE_LAYER)
  endif()
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(dep IN LISTS reach)
    get_property(dir GLOBAL PROPERTY DOVA_LAYER_${dep}_DIR)
    if(NOT dir)
      message(FATAL_ERROR "layer ${name}: unknown layer ${dep}")
    endif()
    target_include_directories(${target} PRIVATE ${dir})
  endforeach()
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${DOVA_SOURCE_DIR}/include>)
  target_link_libraries(${target} PUBLIC Threads::Threads)
endfunction()

# The private include path of every layer, for white-box tests.
function(dova_layer_include_dirs out)
  get_property(layers GLOBAL PROPERTY DOVA_LAYERS)
  set(dirs "")
  foreach(l IN LISTS layers)
    get_property(dir GLOBAL PROPERTY DOVA_LAYER_${l}_DIR)
    list(APPEND dirs ${dir})
  endforeach()
  set(${out} ${dirs} PARENT_SCOPE)
endfunction()

# The layer of every public header is given by DovaPublicHeaders.txt, beside
# this file.  Once every layer is declared, this refuses a public header the
# table does not list, gives each layer its public headers (the global
# property DOVA_LAYER_<layer>_PUBLIC), and writes the layer graph (a line per layer: name,
# folder under the source tree, every layer it reaches) that the include
# check of tests/layout reads with the table.
function(dova_layers_done graph_file)
  set(table ${DOVA_SOURCE_DIR}/cmake/DovaPublicHeaders.txt)
  set_property(DIRECTORY ${DOVA_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  file(STRINGS ${table} rows REGEX "^[^#]")
  set(listed "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "[ \t]+.*" "" header "${row}")
    string(REGEX REPLACE "^[^ \t]+[ \t]+([^ \t]+).*" "\\1" layer "${row}")
    list(APPEND listed ${header})
    set_property(GLOBAL APPEND PROPERTY DOVA_LAYER_${layer}_PUBLIC ${header})
  endforeach()
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${DOVA_SOURCE_DIR}/include
       ${DOVA_SOURCE_DIR}/include/*.h)
  foreach(h IN LISTS headers)
    if(NOT h IN_LIST listed)
      message(FATAL_ERROR "include/${h}: public header without a layer in ${table}")
    endif()
  endforeach()
  get_property(layers GLOBAL PROPERTY DOVA_LAYERS)
  set(text "")
  foreach(l IN LISTS layers)
    get_property(dir GLOBAL PROPERTY DOVA_LAYER_${l}_DIR)
    get_property(reach GLOBAL PROPERTY DOVA_LAYER_${l}_REACH)
    file(RELATIVE_PATH rel ${DOVA_SOURCE_DIR} ${dir})
    list(JOIN reach " " reach)
    string(APPEND text "${l} ${rel} ${reach}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${graph_file} CONTENT "${text}")
endfunction()
