# A Windows version resource for a shipped plug-in: its name, a one-line description and the
# project's version (set once, in the top-level project() call). A resource adds no import.
function(add_version_resource target description)
  set(RS_RESOURCE_NAME ${target})
  set(RS_RESOURCE_DESCRIPTION "${description}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
