# libdova.so exports only the public interface (include/): its objects are
# compiled with hidden visibility (cmake/DovaLayers.cmake).  The white-box
# tests, the fuzz targets and the benchmarks that drive private classes link
# the same objects as a static archive instead, through dova::whitebox,
# which takes the whole archive: the layers install themselves from static
# objects that nothing else refers to.
#
# A program links one library or the other, never both: two copies would
# each keep their own ORB.  dova_check_one_library() stops the
# configuration when a target reaches both.

function(dova_whitebox_library)
  get_property(layers GLOBAL PROPERTY DOVA_LAYERS)
  add_library(dova_whitebox STATIC EXCLUDE_FROM_ALL)
  foreach(layer IN LISTS layers)
    target_sources(dova_whitebox PRIVATE $<TARGET_OBJECTS:dova_${layer}>)
  endforeach()
  add_library(dova_whitebox_link INTERFACE)
  target_link_libraries(dova_whitebox_link INTERFACE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,dova_whitebox>" Threads::Threads ${CMAKE_DL_LIBS})
  target_include_directories(dova_whitebox_link INTERFACE ${DOVA_SOURCE_DIR}/include)
  target_compile_features(dova_whitebox_link INTERFACE cxx_std_17)
  # Each such program holds the whole library, so it links as the library
  # does: functions nothing calls dropped, relative relocations packed (the
  # sanitizer builds' programs have millions), and its debug sections
  # compressed.  That halves it on disk.
  include(CheckLinkerFlag)
  check_linker_flag(CXX "LINKER:--compress-debug-sections=zlib" DOVA_HAVE_ZLIB_DEBUG)
  target_link_options(dova_whitebox_link INTERFACE "LINKER:--gc-sections")
  if(DOVA_HAVE_ZLIB_DEBUG)
    target_link_options(dova_whitebox_link INTERFACE "LINKER:--compress-debug-sections=zlib")
  endif()
  if(DOVA_HAVE_RELR)
    target_link_options(dova_whitebox_link INTERFACE -fuse-ld=bfd "LINKER:-z,pack-relative-relocs")
  endif()
  add_library(dova::whitebox ALIAS dova_whitebox_link)
endfunction()

function(_dova_targets_in dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _dova_targets_in(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The in-tree libraries a target links, directly or through others.
function(_dova_link_closure target out)
  set(seen "")
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    get_target_property(real ${t} ALIASED_TARGET)
    if(real)
      set(t ${real})
    endif()
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(type ${t} TYPE)
    set(libs "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND t STREQUAL target)
      get_target_property(libs ${t} LINK_LIBRARIES)
    endif()
    get_target_property(ilibs ${t} INTERFACE_LINK_LIBRARIES)
    foreach(item IN LISTS libs ilibs)
      # Names inside generator expressions ($<LINK_LIBRARY:...,x>) count too.
      string(REGEX MATCHALL "[A-Za-z0-9_.+-]+(::[A-Za-z0-9_.+-]+)*" names "${item}")
      foreach(n IN LISTS names)
        if(TARGET ${n})
          list(APPEND todo ${n})
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(dova_check_one_library)
  _dova_targets_in(${DOVA_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY" OR t STREQUAL "dova")
      continue()
    endif()
    _dova_link_closure(${t} reached)
    if("dova" IN_LIST reached AND "dova_whitebox" IN_LIST reached)
      message(FATAL_ERROR "${t} links both libdova.so (dova) and the library's objects "
        "(dova::whitebox, which dova_test_support and dova_fuzz_common bring): "
        "link only one of them")
    endif()
  endforeach()
endfunction()
