# Lays out the application bundle (run by the `bundle` target, see ../bundle.cmake).
# The bundle is assembled beside its final place and then renamed over it, so a bundle
# never holds files from two builds, and a file removed from the build leaves the bundle too.
cmake_minimum_required(VERSION 3.25)

foreach(required BUNDLE_DIR INFO_PLIST LAUNCHER_NAME STAND_IN_ENGINE ICON_DIR)
  if(NOT DEFINED ${required} OR "${${required}}" STREQUAL "")
    message(FATAL_ERROR "lay_out_bundle: ${required} is not set")
  endif()
endforeach()

set(icons 32x32.png 128x128.png 128x128@2x.png icon.icns icon.ico)
set(executable_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(file_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

if(DEFINED REAL_ENGINE AND EXISTS "${REAL_ENGINE}" AND NOT IS_DIRECTORY "${REAL_ENGINE}")
  set(engine "${REAL_ENGINE}")
  message(STATUS "bundle: engine from ${REAL_ENGINE}")
else()
  set(engine "${STAND_IN_ENGINE}")
  message(STATUS "bundle: no real engine in core/binaries; carrying the development stand-in")
endif()

set(staging "${BUNDLE_DIR}.partial")
file(REMOVE_RECURSE "${staging}")
file(MAKE_DIRECTORY "${staging}/Contents/MacOS" "${staging}/Contents/Resources")

function(place source target mode_var)
  if(NOT EXISTS "${source}")
    message(FATAL_ERROR "lay_out_bundle: ${source} is missing")
  endif()
  file(COPY_FILE "${source}" "${target}")
  file(CHMOD "${target}" FILE_PERMISSIONS ${${mode_var}})
endfunction()

place("${INFO_PLIST}" "${staging}/Contents/Info.plist" file_mode)
file(WRITE "${staging}/Contents/PkgInfo" "APPL????")
file(CHMOD "${staging}/Contents/PkgInfo" FILE_PERMISSIONS ${file_mode})
if(DEFINED LAUNCHER AND NOT "${LAUNCHER}" STREQUAL "")
  place("${LAUNCHER}" "${staging}/Contents/MacOS/${LAUNCHER_NAME}" executable_mode)
endif()
place("${engine}" "${staging}/Contents/MacOS/kestrove-desk" executable_mode)
foreach(icon ${icons})
  place("${ICON_DIR}/${icon}" "${staging}/Contents/Resources/${icon}" file_mode)
endforeach()

file(REMOVE_RECURSE "${BUNDLE_DIR}")
file(RENAME "${staging}" "${BUNDLE_DIR}")
