# The release archive holds exactly the expected entries, and each is the file it should be:
# the DLLs as built, the texts as in the source tree.
#   cmake -DARCHIVE=... -DENTRIES="a;b" -DBIN_DIR=... -DSOURCE_DIR=... -DWORK=... -P check_archive.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${ARCHIVE} OUTPUT_VARIABLE listing
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot list ${ARCHIVE}")
endif()
string(REPLACE "\n" ";" listed "${listing}")
list(FILTER listed EXCLUDE REGEX "^$")
list(SORT listed)
set(expected ${ENTRIES})
list(SORT expected)
if(NOT listed STREQUAL expected)
  message(FATAL_ERROR "archive entries:\n  ${listed}\nexpected:\n  ${expected}")
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${ARCHIVE} WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot extract ${ARCHIVE}")
endif()
set(sources
  SKSE/Plugins/Ravelstone.dll ${BIN_DIR}/Ravelstone.dll
  SKSE/Plugins/Glimmerward.dll ${BIN_DIR}/Glimmerward.dll
  SKSE/Plugins/Thornquay.dll ${BIN_DIR}/Thornquay.dll
  SKSE/Plugins/Ravelstone.ini ${SOURCE_DIR}/package/Ravelstone.ini
  SKSE/Plugins/Glimmerward.ini ${SOURCE_DIR}/package/Glimmerward.ini)
while(sources)
  list(POP_FRONT sources entry source)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/${entry} ${source}
                  RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "${entry} in the archive is not ${source}")
  endif()
endwhile()
message(STATUS "${ARCHIVE}: ${listed}")
