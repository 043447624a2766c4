# Page files and the window icon are compiled into the executable as a
# compressed GResource bundle; the custom URI scheme serves them from there.
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
file(GLOB_RECURSE _page_files CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
  ${CMAKE_CURRENT_SOURCE_DIR}/page/*)
set(_resource_files ${_page_files} ${KC_WINDOW_ICON})
set(_xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/com/kestrow/companion\">\n")
set(_deps)
foreach(_f IN LISTS _resource_files)
  string(APPEND _xml "    <file compressed=\"true\">${_f}</file>\n")
  list(APPEND _deps ${CMAKE_CURRENT_SOURCE_DIR}/${_f})
endforeach()
string(APPEND _xml "  </gresource>\n</gresources>\n")
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/resources.gresource.xml CONTENT "${_xml}")

set(KESTROW_RESOURCE_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/resources.c)
add_custom_command(
  OUTPUT ${KESTROW_RESOURCE_SOURCE}
  COMMAND ${GLIB_COMPILE_RESOURCES} --generate-source --target=${KESTROW_RESOURCE_SOURCE}
          --sourcedir=${CMAKE_CURRENT_SOURCE_DIR}
          ${CMAKE_CURRENT_BINARY_DIR}/generated/resources.gresource.xml
  DEPENDS ${_deps} ${CMAKE_CURRENT_BINARY_DIR}/generated/resources.gresource.xml
  VERBATIM)
set_source_files_properties(${KESTROW_RESOURCE_SOURCE} PROPERTIES GENERATED TRUE)
