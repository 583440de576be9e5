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

# korvane_layer(<name> <dir> LIBS ... [WIDGETS])
# A static library of every .cpp in <dir> (not in sub-folders), named korvane_<name>.
function(korvane_layer name)
  cmake_parse_arguments(L "WIDGETS" "" "LIBS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB _headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT _sources)
    set(_sources ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(korvane_${name} STATIC ${_sources} ${_headers})
  target_include_directories(korvane_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(korvane_${name} PUBLIC ${L_LIBS})
  target_compile_definitions(korvane_${name} PUBLIC
    KORVANE_SOURCE_RESOURCES="${CMAKE_SOURCE_DIR}/resources")
  korvane_warnings(korvane_${name})
  if(L_WIDGETS)
    # The widget layers link each other: a shared header image would close a
    # dependency cycle, so each keeps its own.
    target_precompile_headers(korvane_${name} PRIVATE ${KORVANE_PCH_WIDGETS})
  else()
    korvane_precompile(korvane_${name} korvane_app ${KORVANE_PCH_CORE})
  endif()
endfunction()
