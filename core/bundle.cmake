# The application bundle: the unit that runs, ships and is replaced whole by an update.
#
#   VARNEL.app/Contents/Info.plist
#   VARNEL.app/Contents/PkgInfo
#   VARNEL.app/Contents/MacOS/varnel-launcher   the launcher (target varnel-launcher)
#   VARNEL.app/Contents/MacOS/kestrove-desk     the engine, beside the launcher
#   VARNEL.app/Contents/Resources/              the icons
#
# `cmake --build --preset dev --target bundle` lays it out in the build folder. The target
# depends on the launcher, and the launcher embeds the front end's dist/ when it is built, so
# the page inside a bundle always comes from the same build as its core.

set(VARNEL_BUNDLE_NAME "${VARNEL_PRODUCT_NAME}.app")
set(VARNEL_BUNDLE_DIR "${CMAKE_BINARY_DIR}/${VARNEL_BUNDLE_NAME}")
set(VARNEL_BUNDLE_EXECUTABLE "varnel-launcher")
set(VARNEL_MINIMUM_MACOS "11.0" CACHE STRING "Oldest macOS release the bundle declares it runs on")
# A real engine dropped here replaces the development stand-in; see binaries/README.md.
set(VARNEL_REAL_ENGINE "${CMAKE_CURRENT_SOURCE_DIR}/binaries/kestrove-desk")

function(varnel_xml_escape out text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

varnel_xml_escape(PLIST_PRODUCT_NAME "${VARNEL_PRODUCT_NAME}")
varnel_xml_escape(PLIST_BUNDLE_IDENTIFIER "${VARNEL_BUNDLE_IDENTIFIER}")
varnel_xml_escape(PLIST_VERSION "${VARNEL_VERSION}")
varnel_xml_escape(PLIST_EXECUTABLE "${VARNEL_BUNDLE_EXECUTABLE}")
varnel_xml_escape(PLIST_MINIMUM_SYSTEM "${VARNEL_MINIMUM_MACOS}")
set(VARNEL_BUNDLE_INFO_PLIST "${CMAKE_CURRENT_BINARY_DIR}/packaging/Info.plist")
configure_file(packaging/Info.plist.in "${VARNEL_BUNDLE_INFO_PLIST}" @ONLY)

if(TARGET varnel-launcher)
  set(bundle_launcher "$<TARGET_FILE:varnel-launcher>")
else()
  # The window shell is built in src/platform/gtk; until it exists (or with
  # VARNEL_BUILD_SHELL=OFF) the bundle carries everything but the launcher.
  message(STATUS "bundle: no varnel-launcher target; the bundle is laid out without its launcher")
  set(bundle_launcher "")
endif()

# Laid out on every build (it is a handful of copies) so that the choice between a real
# engine and the stand-in is made when building, not when configuring.
add_custom_target(bundle
  COMMAND ${CMAKE_COMMAND}
    -DBUNDLE_DIR=${VARNEL_BUNDLE_DIR}
    -DINFO_PLIST=${VARNEL_BUNDLE_INFO_PLIST}
    -DLAUNCHER=${bundle_launcher}
    -DLAUNCHER_NAME=${VARNEL_BUNDLE_EXECUTABLE}
    -DREAL_ENGINE=${VARNEL_REAL_ENGINE}
    -DSTAND_IN_ENGINE=$<TARGET_FILE:kestrove-desk>
    -DICON_DIR=${CMAKE_CURRENT_SOURCE_DIR}/icons
    -P ${CMAKE_CURRENT_SOURCE_DIR}/packaging/lay_out_bundle.cmake
  COMMENT "Laying out ${VARNEL_BUNDLE_NAME}"
  VERBATIM)
add_dependencies(bundle kestrove-desk)
if(TARGET varnel-launcher)
  add_dependencies(bundle varnel-launcher)
endif()
