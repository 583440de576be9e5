# Helpers every layer uses to declare its library, so warnings, sanitizers and
# precompiled headers are set in one place.

function(korvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter -Winvalid-pch)
endfunction()

# One precompiled header per kind of target, reused by the others of that kind:
# a header image is some 170 MB in a sanitizer build, and one per target filled
# the disk of a small build machine.
function(korvane_precompile target owner)
  if(TARGET ${owner} AND NOT target STREQUAL owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

if(KORVANE_SANITIZE)
  string(REPLACE ";" "," _korvane_san "${KORVANE_SANITIZE}")
  add_compile_options(-fsanitize=${_korvane_san} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${_korvane_san})
endif()

set(KORVANE_PCH_CORE
  <QtCore/QString> <QtCore/QStringList> <QtCore/QDateTime> <QtCore/QDir> <QtCore/QFile>
  <QtCore/QFileInfo> <QtCore/QByteArray> <QtCore/QObject> <QtCore/QMutex> <QtCore/QHash>
  <algorithm> <atomic> <cstdint> <functional> <memory> <mutex> <optional> <string> <vector>)
set(KORVANE_PCH_WIDGETS ${KORVANE_PCH_CORE} <QtWidgets/QWidget> <QtWidgets/QDialog> <QtGui/QPainter>)

# korvane_layer(<name> LIBS ... [DIRS <folder>...] [WIDGETS])
# A static library named korvane_<name> of every .cpp in the current folder,
# or in each of DIRS (not in their sub-folders).
function(korvane_layer name)
  cmake_parse_arguments(L "WIDGETS" "" "LIBS;DIRS" ${ARGN})
  set(_dirs ${CMAKE_CURRENT_SOURCE_DIR})
  if(L_DIRS)
    list(TRANSFORM L_DIRS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE _dirs)
  endif()
  set(_sources)
  set(_headers)
  foreach(_dir ${_dirs})
    file(GLOB _dir_sources CONFIGURE_DEPENDS ${_dir}/*.cpp)
    file(GLOB _dir_headers CONFIGURE_DEPENDS ${_dir}/*.h)
    list(APPEND _sources ${_dir_sources})
    list(APPEND _headers ${_dir_headers})
  endforeach()
  if(NOT _sources)
    set(_sources ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(korvane_${name} STATIC ${_sources} ${_headers})
  set_property(GLOBAL APPEND PROPERTY KORVANE_LAYER_TARGETS korvane_${name})
  target_include_directories(korvane_${name} PUBLIC ${_dirs} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(korvane_${name} PUBLIC ${L_LIBS})
  target_compile_definitions(korvane_${name} PUBLIC
    KORVANE_SOURCE_RESOURCES="${CMAKE_SOURCE_DIR}/resources")
  korvane_warnings(korvane_${name})
  if(L_WIDGETS)
    # The windows and the side tools each keep their own header image: the
    # libraries they link define different macros (_LARGEFILE64_SOURCE), so
    # neither could use the other's.
    target_precompile_headers(korvane_${name} PRIVATE ${KORVANE_PCH_WIDGETS})
  else()
    korvane_precompile(korvane_${name} korvane_app ${KORVANE_PCH_CORE})
  endif()
endfunction()

# The house, ground floor first: the libraries of a floor, comma-separated.
# A library links only libraries of floors below its own, so an arrow that
# runs up (or across a floor) fails the configuration.
set(KORVANE_FLOORS
  app
  scan
  scanners_local,scanners_mail,reports
  scanners_cloud,filesync
  ui_widgets,ui_sound
  ui,tools
  launchers)

function(korvane_floor_of library out)
  set(_floor 0)
  foreach(_names ${KORVANE_FLOORS})
    string(REPLACE "," ";" _names "${_names}")
    list(TRANSFORM _names PREPEND korvane_)
    if(library IN_LIST _names)
      set(${out} ${_floor} PARENT_SCOPE)
      return()
    endif()
    math(EXPR _floor "${_floor} + 1")
  endforeach()
  set(${out} -1 PARENT_SCOPE)
endfunction()

# Checks the links of every library declared with korvane_layer (or added to
# KORVANE_LAYER_TARGETS) against its floor; run once all are declared.
function(korvane_check_floors)
  foreach(_names ${KORVANE_FLOORS})
    string(REPLACE "," ";" _names "${_names}")
    foreach(_name ${_names})
      if(NOT TARGET korvane_${_name})
        message(FATAL_ERROR "The floor plan names korvane_${_name}, which no layer declares")
      endif()
    endforeach()
  endforeach()
  get_property(_targets GLOBAL PROPERTY KORVANE_LAYER_TARGETS)
  foreach(_target ${_targets})
    korvane_floor_of(${_target} _floor)
    if(_floor LESS 0)
      message(FATAL_ERROR "${_target} has no floor in KORVANE_FLOORS (cmake/KorvaneTargets.cmake)")
    endif()
    get_target_property(_links ${_target} LINK_LIBRARIES)
    foreach(_link ${_links})
      if(NOT _link MATCHES "^korvane_")
        continue()
      endif()
      korvane_floor_of(${_link} _link_floor)
      if(_link_floor LESS 0 OR NOT _link_floor LESS _floor)
        message(FATAL_ERROR "${_target} links ${_link}, which is not on a floor below it")
      endif()
    endforeach()
  endforeach()
endfunction()
