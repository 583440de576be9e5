# The scan runner's --report over a tree of two equal files and one single:
# all items as CSV, then only those rule 17 ("Select all duplicates") checks.
#   cmake -DRUNNER=<scan_runner> -DWORK=<folder> -P runner_report_check.cmake
file(REMOVE_RECURSE "${WORK}")
file(WRITE "${WORK}/tree/a/same.txt" "same content\n")
file(WRITE "${WORK}/tree/b/same.txt" "same content\n")
file(WRITE "${WORK}/tree/b/single.txt" "only once\n")

function(run_report file)
  execute_process(COMMAND "${RUNNER}" --no-cache --report "${WORK}/${file}" ${ARGN} "${WORK}/tree"
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "scan_runner failed (${rc}): ${err}")
  endif()
endfunction()

run_report(all.csv)
file(STRINGS "${WORK}/all.csv" lines)
list(LENGTH lines count)
if(NOT count EQUAL 3)
  message(FATAL_ERROR "expected a header and two rows, got: ${lines}")
endif()
list(GET lines 1 first)
list(GET lines 2 second)
if(NOT first MATCHES "\"same.txt\",\"${WORK}/tree/a/\"" OR NOT second MATCHES "\"same.txt\",\"${WORK}/tree/b/\"")
  message(FATAL_ERROR "unexpected rows: ${lines}")
endif()

run_report(checked.csv --select 17 --selected-only)
file(STRINGS "${WORK}/checked.csv" lines)
list(LENGTH lines count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "expected a header and one checked row, got: ${lines}")
endif()

run_report(all.xls)
file(READ "${WORK}/all.xls" head LIMIT 8 HEX)
if(NOT head STREQUAL "d0cf11e0a1b11ae1")
  message(FATAL_ERROR "not a compound file: ${head}")
endif()
file(REMOVE_RECURSE "${WORK}")
message(STATUS "runner reports ok")
