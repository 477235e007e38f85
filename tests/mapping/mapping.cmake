# Included from tests/CMakeLists.txt: installs the library into a staging
# prefix, builds tests/mapping against it and runs each program.
set(DOVA_MAPPING_PROGRAMS
  any
  arrays
  dii
  dynany
  event_loop
  exceptions
  fixed
  interceptors
  narrowing
  orb_startup
  refstrings
  sequences
  servant_managers
  standard_names
  strings
  typecode)
set(prefix ${CMAKE_BINARY_DIR}/mapping-prefix)
set(bindir ${CMAKE_BINARY_DIR}/mapping-build)
set(flags "")
if(DOVA_SANITIZE)
  set(flags "-fsanitize=address,undefined -fno-omit-frame-pointer")
elseif(DOVA_TSAN)
  set(flags "-fsanitize=thread")
endif()
list(JOIN DOVA_MAPPING_PROGRAMS ";" programs)
add_test(NAME mapping.install
  COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${prefix})
set_tests_properties(mapping.install PROPERTIES FIXTURES_SETUP mapping_prefix)
add_test(NAME mapping.build
  COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS
    ${CMAKE_CTEST_COMMAND} --build-and-test ${CMAKE_CURRENT_SOURCE_DIR}/mapping ${bindir}
    --build-generator ${CMAKE_GENERATOR}
    --build-options -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      "-DDOVA_MAPPING_PROGRAMS=${programs}" "-DCMAKE_CXX_FLAGS=${flags}")
set_tests_properties(mapping.build PROPERTIES
  FIXTURES_REQUIRED mapping_prefix FIXTURES_SETUP mapping_built)
foreach(prog IN LISTS DOVA_MAPPING_PROGRAMS)
  add_test(NAME mapping.${prog} COMMAND ${bindir}/${prog})
  set_tests_properties(mapping.${prog} PROPERTIES FIXTURES_REQUIRED mapping_built)
endforeach()

# The same prefix through pkg-config: the .pc file must find its own prefix.
find_program(PKG_CONFIG_EXECUTABLE pkg-config)
if(PKG_CONFIG_EXECUTABLE)
  add_test(NAME mapping.pkgconfig
    COMMAND sh -c "PKG_CONFIG_PATH=$(dirname $(find '${prefix}' -name dova.pc)) \
      && export PKG_CONFIG_PATH \
      && echo '#include <CORBA.h>\nint main() { return 0; }' > '${bindir}-pc.cc' \
      && ${CMAKE_CXX_COMPILER} ${flags} '${bindir}-pc.cc' -o '${bindir}-pc' $(pkg-config --cflags --libs dova) \
      && LD_LIBRARY_PATH=$(pkg-config --variable=libdir dova) '${bindir}-pc'")
  set_tests_properties(mapping.pkgconfig PROPERTIES FIXTURES_REQUIRED mapping_prefix)
endif()

# Uninstalling is removing what the install manifest lists: it must name
# every file and link the install made.
add_test(NAME mapping.manifest
  COMMAND sh -c "find '${prefix}' -type f -o -type l | sort > '${bindir}-found' \
    && sort '${CMAKE_BINARY_DIR}/install_manifest.txt' > '${bindir}-manifest' \
    && comm -23 '${bindir}-found' '${bindir}-manifest' > '${bindir}-unlisted' \
    && if [ -s '${bindir}-unlisted' ]; then echo 'installed but not in the manifest:'; cat '${bindir}-unlisted'; exit 1; fi")
set_tests_properties(mapping.manifest PROPERTIES FIXTURES_REQUIRED mapping_prefix)

# The programs that use only names the stock ORB has too compile against
# its headers unchanged, when it is installed.
find_program(OMNIIDL_EXECUTABLE omniidl)
find_path(OMNIORB_INCLUDE_DIR CORBA.h PATHS /usr/include/omniORB4 NO_DEFAULT_PATH)
if(OMNIIDL_EXECUTABLE AND OMNIORB_INCLUDE_DIR)
  set(omni_programs any arrays dii dynany event_loop sequences servant_managers strings typecode)
  add_test(NAME mapping.omniorb
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}/mapping
      -DWORK_DIR=${CMAKE_BINARY_DIR}/mapping-omniorb -DOMNIIDL=${OMNIIDL_EXECUTABLE}
      -DCXX=${CMAKE_CXX_COMPILER} -DOMNI_INCLUDE=${OMNIORB_INCLUDE_DIR}
      "-DPROGRAMS=${omni_programs}" -P ${CMAKE_CURRENT_SOURCE_DIR}/mapping/omniorb_check.cmake)
endif()
