# Precompiled headers of the project's libraries and test programs.
#
# Most of a unit's compile time goes to its headers: an SQL unit reads some
# 120,000 lines, and parsing them and instantiating the templates they
# declare is about two thirds of its time with the sanitizer flags. Each
# library precompiles the standard headers and the engine headers that most
# of its units include; a test program precompiles GoogleTest and the
# headers of the libraries it links. The engine headers are named as their
# units include them (<engine/...>, found through the source root), so that
# a "#pragma once" header reached again from a unit is known as the one in
# the precompiled header.
#
# What it saves depends on the compiler. clang loads its precompiled header
# lazily and, with the templates instantiated there once (CMake passes
# -fpch-instantiate-templates), compiles an SQL unit in a third of its time.
# g++ reads the whole precompiled header (some 300 MB for zd_sql) into each
# unit: the parsing it saves comes back as system time, about even.
set(ZD_PCH_STANDARD
    <algorithm> <array> <atomic> <cstdint> <cstring> <functional> <map> <memory> <mutex> <optional> <set>
    <string> <string_view> <unordered_map> <utility> <vector>)

option(ZD_PCH_ENGINE_HEADERS "Precompile the engine headers most units of a library include" ON)

# zd_precompile(<library> <engine/header.h>...): the headers are written as
# <path from the source root>; a test program that links the library
# precompiles them too.
function(zd_precompile target)
  set_property(GLOBAL PROPERTY ZD_PCH_HEADERS_${target} "${ARGN}")
  if(ZD_PCH_ENGINE_HEADERS)
    target_precompile_headers(${target} PRIVATE ${ZD_PCH_STANDARD} ${ARGN})
  endif()
endfunction()

# The precompiled headers of a test program that links <libs>.
function(zd_precompile_test_program target)
  set(headers <gtest/gtest.h> ${ZD_PCH_STANDARD})
  if(ZD_PCH_ENGINE_HEADERS)
    foreach(lib IN LISTS ARGN)
      get_property(lib_headers GLOBAL PROPERTY ZD_PCH_HEADERS_${lib})
      list(APPEND headers ${lib_headers})
    endforeach()
    list(REMOVE_DUPLICATES headers)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
