# Included by cpack (CPACK_PROJECT_CONFIG_FILE, with SOURCE_DIR set): the time every file of
# the package carries. SOURCE_DATE_EPOCH from the environment when it is set (a
# distribution's build sets it), else the time of the commit the source tree is at, so two
# builds of the same commit give the same package byte for byte.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE commitTime OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE result ERROR_QUIET)
  if(result EQUAL 0 AND commitTime MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${commitTime}")
  else()
    message(WARNING "not a git checkout and no SOURCE_DATE_EPOCH: the package carries the build's times")
  endif()
endif()
