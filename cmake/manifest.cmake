# The manifest is the one description of the application's identity and main
# window; the code sees it only through the generated header.
set(KESTROW_MANIFEST ${CMAKE_CURRENT_SOURCE_DIR}/companion.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KESTROW_MANIFEST})
file(READ ${KESTROW_MANIFEST} _manifest)

string(JSON KC_PRODUCT_NAME GET "${_manifest}" productName)
string(JSON KC_VERSION GET "${_manifest}" version)
string(JSON KC_IDENTIFIER GET "${_manifest}" identifier)
string(JSON KC_PACKAGE_NAME GET "${_manifest}" packageName)
string(JSON KC_DESCRIPTION GET "${_manifest}" description)
string(JSON KC_WINDOW_LABEL GET "${_manifest}" window label)
string(JSON KC_WINDOW_PAGE GET "${_manifest}" window page)
string(JSON KC_WINDOW_TITLE GET "${_manifest}" window title)
string(JSON KC_WINDOW_WIDTH GET "${_manifest}" window width)
string(JSON KC_WINDOW_HEIGHT GET "${_manifest}" window height)
string(JSON KC_WINDOW_MIN_WIDTH GET "${_manifest}" window minWidth)
string(JSON KC_WINDOW_MIN_HEIGHT GET "${_manifest}" window minHeight)
string(JSON KC_BRIDGE_GLOBAL GET "${_manifest}" security bridgeGlobal)
string(JSON KC_WINDOW_ICON GET "${_manifest}" icons 0)

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/app_context.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/app_context.h @ONLY)
