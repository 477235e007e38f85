# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DOMNIIDL=... -DCXX=... -DPROGRAMS="a;b" -P omniorb_check.cmake
#
# Compiles the portable programs against the stock ORB's headers and its
# IDL compiler's output (syntax only: the point is that the same source
# is standard C++ mapping code).  <CORBA.h> resolves to omniORB's own.
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(
  COMMAND ${OMNIIDL} -bcxx -Wba -Wbh=.h -Wbs=.cc ${SOURCE_DIR}/portable.idl
  WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "omniidl failed on portable.idl")
endif()
set(failed "")
foreach(prog IN LISTS PROGRAMS)
  execute_process(
    COMMAND ${CXX} -std=c++17 -fsyntax-only -Wall -Wextra -Werror
            -I${OMNI_INCLUDE} -I${WORK_DIR} -I${SOURCE_DIR} ${SOURCE_DIR}/${prog}.cc
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message("${prog}.cc:\n${err}")
    list(APPEND failed ${prog})
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "not compiled with the stock ORB's headers: ${failed}")
endif()
