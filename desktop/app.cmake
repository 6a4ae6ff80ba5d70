# The desktop program `velmorant`: its own parts (start-up, setup arguments,
# built-in configuration, bridge server), the shell, and the pages of desktop/ui
# embedded as Brotli streams. Without npm or without desktop/ui a small
# fallback page is embedded so the program still builds.
set(VELMORANT_UI_DIR ${CMAKE_CURRENT_LIST_DIR}/ui)
set(VELMORANT_SRC ${CMAKE_CURRENT_LIST_DIR}/src)
option(VELMORANT_BUILD_UI "Build desktop/ui with npm and embed it" ON)
find_program(NPM_PROGRAM npm)

if(VELMORANT_BUILD_UI AND NPM_PROGRAM AND EXISTS ${VELMORANT_UI_DIR}/package.json)
  file(GLOB_RECURSE VELMORANT_UI_INPUTS CONFIGURE_DEPENDS
    ${VELMORANT_UI_DIR}/src/* ${VELMORANT_UI_DIR}/public/*)
  file(GLOB VELMORANT_UI_TOP CONFIGURE_DEPENDS
    ${VELMORANT_UI_DIR}/index.html ${VELMORANT_UI_DIR}/package.json ${VELMORANT_UI_DIR}/package-lock.json
    ${VELMORANT_UI_DIR}/vite.config.* ${VELMORANT_UI_DIR}/tsconfig*.json)
  set(VELMORANT_UI_OUT ${CMAKE_CURRENT_BINARY_DIR}/ui-dist)
  set(VELMORANT_UI_STAMP ${CMAKE_CURRENT_BINARY_DIR}/ui-dist.stamp)
  add_custom_command(
    OUTPUT ${VELMORANT_UI_STAMP}
    COMMAND ${CMAKE_COMMAND} -DUI_DIR=${VELMORANT_UI_DIR} -DOUT_DIR=${VELMORANT_UI_OUT} -DNPM=${NPM_PROGRAM}
            -DSTAMP=${VELMORANT_UI_STAMP} -P ${VELMORANT_SRC}/shell/assets/build_ui.cmake
    DEPENDS ${VELMORANT_UI_INPUTS} ${VELMORANT_UI_TOP} ${VELMORANT_SRC}/shell/assets/build_ui.cmake
    COMMENT "Building the pages (npm)"
    USES_TERMINAL VERBATIM)
  velmorant_asset_library(velmorant_ui_assets ${VELMORANT_UI_OUT} ${VELMORANT_UI_STAMP})
else()
  message(STATUS "velmorant: npm or desktop/ui missing, embedding the fallback page")
  velmorant_asset_library(velmorant_ui_assets ${VELMORANT_SRC}/shell/assets/fallback
    ${VELMORANT_SRC}/shell/assets/fallback/index.html)
endif()

add_library(velmorant_program STATIC
  ${VELMORANT_SRC}/args.cpp ${VELMORANT_SRC}/setup.cpp ${VELMORANT_SRC}/builtin_config.cpp
  ${VELMORANT_SRC}/shell/serve/http_server.cpp ${VELMORANT_SRC}/shell/serve/bridge_server.cpp)
target_include_directories(velmorant_program PUBLIC ${VELMORANT_SRC})
target_link_libraries(velmorant_program PUBLIC velmorant_shell_core velmorant_headless velmorant_commands)


velmorant_add_program(velmorant velmorant_ui_assets)
