# Batched ("unity") compilation of the project's libraries and programs.
#
# Most of a unit's processor time goes to the headers it reads and the
# templates it instantiates, and a test unit pays for GoogleTest's as well:
# eight SQL test units compiled as one translation unit cost a third of
# what they cost apart. Each target's sources are compiled in batches of
# ZD_UNITY_BATCH; scripts/unity-batches writes the batch files, keeps apart
# the sources whose file-local names would meet, and includes each source by
# its path inside the source tree, so that the batch text is the same in
# every clone (the compiler cache hashes it).
#
# A source stays out of the batches when it sets the source property
# ZD_UNITY_SKIP or SKIP_PRECOMPILE_HEADERS, when it belongs to more than one
# target (its "header only" mark would hide it from the others), or when
# Qt's meta-object compiler must see it as a source of its own.
#
# The batches are written when CMake configures. An edit that gives a source
# a file-local name another source of its batch already has fails to
# compile; configuring again (cmake --preset <name>) sorts the batches anew.
# -DZD_UNITY=OFF compiles every source on its own.
option(ZD_UNITY "Compile the sources of each target in batches" ON)
set(ZD_UNITY_BATCH 8 CACHE STRING "Sources per batch in batched compilation")

function(zd_unity_collect dir out)
  set(all)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  list(APPEND all ${targets})
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    zd_unity_collect("${subdir}" sub)
    list(APPEND all ${sub})
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# The sources of <target> that may go into batches, as absolute paths.
function(zd_unity_sources target out)
  set(result)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE|SHARED_LIBRARY|OBJECT_LIBRARY)$")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  get_target_property(target_dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  get_target_property(automoc ${target} AUTOMOC)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.(cpp|cc|cxx)$" OR source MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${target_dir}")
    string(FIND "${path}" "${CMAKE_BINARY_DIR}/" in_build)
    string(FIND "${path}" "${CMAKE_SOURCE_DIR}/" in_source)
    if(NOT in_build EQUAL -1 OR NOT in_source EQUAL 0)
      continue()
    endif()
    get_source_file_property(skip "${path}" TARGET_DIRECTORY ${target} ZD_UNITY_SKIP)
    get_source_file_property(skip_pch "${path}" TARGET_DIRECTORY ${target} SKIP_PRECOMPILE_HEADERS)
    if(skip OR skip_pch)
      continue()
    endif()
    if(automoc)
      file(READ "${path}" text)
      if(text MATCHES "Q_OBJECT|Q_GADGET|Q_NAMESPACE|\\.moc\"")
        continue()
      endif()
    endif()
    list(APPEND result "${path}")
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Batches every target defined in the source tree; call once, after the
# last target is defined.
function(zd_unity_all)
  if(NOT ZD_UNITY)
    return()
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  zd_unity_collect("${CMAKE_SOURCE_DIR}" targets)
  # A source named by several targets stays on its own.
  set(seen)
  set(shared)
  foreach(target IN LISTS targets)
    zd_unity_sources(${target} sources)
    set(sources_${target} ${sources})
    foreach(path IN LISTS sources)
      if(path IN_LIST seen)
        list(APPEND shared "${path}")
      else()
        list(APPEND seen "${path}")
      endif()
    endforeach()
  endforeach()
  foreach(target IN LISTS targets)
    set(relative)
    foreach(path IN LISTS sources_${target})
      if(NOT path IN_LIST shared)
        file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${path}")
        list(APPEND relative "${rel}")
      endif()
    endforeach()
    list(LENGTH relative count)
    if(count LESS 2)
      continue()
    endif()
    get_target_property(binary_dir ${target} BINARY_DIR)
    execute_process(
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/unity-batches ${CMAKE_SOURCE_DIR}
              ${binary_dir}/zd_unity ${target} ${ZD_UNITY_BATCH} ${relative}
      OUTPUT_VARIABLE output RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "scripts/unity-batches failed for ${target}")
    endif()
    string(REPLACE "\n" ";" lines "${output}")
    set(batches)
    set(held)
    set(in_held FALSE)
    foreach(line IN LISTS lines)
      if(line STREQUAL "--")
        set(in_held TRUE)
      elseif(line STREQUAL "")
      elseif(in_held)
        list(APPEND held "${CMAKE_SOURCE_DIR}/${line}")
      else()
        list(APPEND batches "${line}")
      endif()
    endforeach()
    if(batches)
      set_source_files_properties(${held} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
      target_sources(${target} PRIVATE ${batches})
    endif()
  endforeach()
endfunction()
