# The three web user interfaces, built with Vite from frontend/ into the build tree and turned
# into sources by quorel-embedgen: the desktop asset set (dist), the LAN web shell (dist-web) and
# the display-screen application (dist-screen). Vite runs only when a source of its build (or the
# installed packages) changed; the generated sources change only when a built file did.
#
# -DQUOREL_PREBUILT_UI=DIR takes DIR/dist, DIR/dist-web and DIR/dist-screen as they are.
set(QUOREL_PREBUILT_UI "" CACHE PATH "Folder with prebuilt dist, dist-web and dist-screen (no Vite build)")

set(ui_root ${PROJECT_SOURCE_DIR}/frontend)
set(ui_out ${CMAKE_BINARY_DIR}/frontend)
set(ui_gen ${CMAKE_BINARY_DIR}/generated/embedded)

# Addresses the desktop and LAN UI show or open: the maker's site (the outdated-version page), the
# host of the help-video page ("/videolar") and the BKDS management site (the setup wizard's help).
# They reach the Vite build as VITE_ variables; the stamp file rebuilds the UI when one changes.
set(QUOREL_UI_MAKER_SITE "quorel.app" CACHE STRING "The maker's web address shown on the outdated-version page")
set(QUOREL_UI_HELP_VIDEO_HOST "https://quorel.app" CACHE STRING "Base address of the help-video page")
set(QUOREL_UI_BKDS_SITE "https://bkds.meb.gov.tr" CACHE STRING "The BKDS management site named by the setup help")
file(CONFIGURE OUTPUT ${ui_out}/ui-links.stamp
  CONTENT "${QUOREL_UI_MAKER_SITE}\n${QUOREL_UI_HELP_VIDEO_HOST}\n${QUOREL_UI_BKDS_SITE}\n")
set(ui_links_env ${CMAKE_COMMAND} -E env VITE_QUOREL_MAKER_SITE=${QUOREL_UI_MAKER_SITE}
  VITE_QUOREL_HELP_VIDEO_HOST=${QUOREL_UI_HELP_VIDEO_HOST} VITE_QUOREL_BKDS_SITE=${QUOREL_UI_BKDS_SITE})

if(QUOREL_PREBUILT_UI)
  foreach(part dist dist-web dist-screen)
    if(NOT IS_DIRECTORY ${QUOREL_PREBUILT_UI}/${part})
      message(FATAL_ERROR "QUOREL_PREBUILT_UI: ${QUOREL_PREBUILT_UI}/${part} is missing")
    endif()
  endforeach()
  set(ui_desktop ${QUOREL_PREBUILT_UI}/dist)
  set(ui_web ${QUOREL_PREBUILT_UI}/dist-web)
  set(ui_screen ${QUOREL_PREBUILT_UI}/dist-screen)
  file(GLOB_RECURSE ui_built_inputs CONFIGURE_DEPENDS ${QUOREL_PREBUILT_UI}/dist/* ${QUOREL_PREBUILT_UI}/dist-web/*
    ${QUOREL_PREBUILT_UI}/dist-screen/*)
else()
  find_program(QUOREL_NODE node REQUIRED)
  set(ui_packages ${ui_root}/node_modules/.quorel-lock-sha256)
  if(NOT EXISTS ${ui_packages})
    message(FATAL_ERROR "frontend/node_modules is not installed: run scripts/deps (npm ci in frontend/), "
      "or give -DQUOREL_PREBUILT_UI=DIR")
  endif()
  set(ui_vite ${QUOREL_NODE} ${ui_root}/node_modules/vite/bin/vite.js)
  set(ui_desktop ${ui_out}/dist)
  set(ui_web ${ui_out}/dist-web)
  set(ui_screen ${ui_out}/dist-screen)
  file(GLOB_RECURSE ui_shared_sources CONFIGURE_DEPENDS ${ui_root}/shared/*)
  file(GLOB_RECURSE ui_app_sources CONFIGURE_DEPENDS ${ui_root}/ui/src/*)
  list(FILTER ui_app_sources EXCLUDE REGEX "\\.test\\.ts$")
  file(GLOB_RECURSE ui_screen_sources CONFIGURE_DEPENDS ${ui_root}/screen/src/* ${ui_root}/screen/public/*)
  list(FILTER ui_screen_sources EXCLUDE REGEX "\\.test\\.js$")
  set(ui_app_inputs ${ui_packages} ${ui_shared_sources} ${ui_app_sources} ${ui_root}/ui/vite.config.ts
    ${ui_out}/ui-links.stamp)

  add_custom_command(OUTPUT ${ui_out}/dist.stamp
    COMMAND ${ui_links_env} ${ui_vite} build --config ui/vite.config.ts --mode desktop --outDir ${ui_desktop} --emptyOutDir
      --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${ui_out}/dist.stamp
    WORKING_DIRECTORY ${ui_root}
    DEPENDS ${ui_app_inputs} ${ui_root}/ui/index.html
    COMMENT "Building the desktop UI (Vite)" VERBATIM)
  add_custom_command(OUTPUT ${ui_out}/dist-web.stamp
    COMMAND ${ui_links_env} ${ui_vite} build --config ui/vite.config.ts --mode web --outDir ${ui_web} --emptyOutDir --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${ui_out}/dist-web.stamp
    WORKING_DIRECTORY ${ui_root}
    DEPENDS ${ui_app_inputs} ${ui_root}/ui/web.html
    COMMENT "Building the LAN web UI (Vite)" VERBATIM)
  add_custom_command(OUTPUT ${ui_out}/dist-screen.stamp
    COMMAND ${ui_vite} build --config screen/vite.config.js --outDir ${ui_screen} --emptyOutDir --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${ui_out}/dist-screen.stamp
    WORKING_DIRECTORY ${ui_root}
    DEPENDS ${ui_packages} ${ui_shared_sources} ${ui_screen_sources} ${ui_root}/screen/index.html
      ${ui_root}/screen/vite.config.js
    COMMENT "Building the display-screen app (Vite)" VERBATIM)
  set(ui_built_inputs ${ui_out}/dist.stamp ${ui_out}/dist-web.stamp ${ui_out}/dist-screen.stamp)
endif()

set(ui_generated ${ui_gen}/desktop_assets.cpp ${ui_gen}/web_shell_tree.cpp ${ui_gen}/screen_app_tree.cpp)
set(ui_blobs ${ui_gen}/desktop_assets.bin ${ui_gen}/web_shell_tree.bin ${ui_gen}/screen_app_tree.bin)
add_custom_command(OUTPUT ${ui_generated} ${ui_blobs}
  COMMAND quorel-embedgen --desktop ${ui_desktop} --web ${ui_web} --screen ${ui_screen} --out ${ui_gen}
  DEPENDS quorel-embedgen ${ui_built_inputs}
  COMMENT "Embedding the UI builds" VERBATIM)

# The generated index and its .incbin blob; quorel_core links it.
add_library(quorel_embedded STATIC ${ui_generated})
set_target_properties(quorel_embedded PROPERTIES UNITY_BUILD OFF)
set_source_files_properties(${ui_gen}/desktop_assets.cpp PROPERTIES OBJECT_DEPENDS ${ui_gen}/desktop_assets.bin)
set_source_files_properties(${ui_gen}/web_shell_tree.cpp PROPERTIES OBJECT_DEPENDS ${ui_gen}/web_shell_tree.bin)
set_source_files_properties(${ui_gen}/screen_app_tree.cpp PROPERTIES OBJECT_DEPENDS ${ui_gen}/screen_app_tree.bin)
target_include_directories(quorel_embedded PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_options(quorel_embedded PRIVATE ${QUOREL_WARNINGS})
