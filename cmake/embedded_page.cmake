# The page is compiled into the program: the web build fills web/dist, a small
# generator built first turns every file there into a brotli-compressed record
# of a C++ table, with the policy hashes of the page scripts beside it.
# Until web/ has a build of its own, a placeholder page is embedded instead.

pkg_check_modules(BROTLI_ENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLI_DEC REQUIRED IMPORTED_TARGET libbrotlidec)

add_executable(velkanter_embed_assets ${CMAKE_SOURCE_DIR}/src/tools/embed_assets.cpp)
target_link_libraries(velkanter_embed_assets PRIVATE PkgConfig::BROTLI_ENC OpenSSL::Crypto)

set(VELKANTER_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(VELKANTER_PLACEHOLDER_PAGE ${CMAKE_SOURCE_DIR}/tests/e2e/placeholder_page)
set(VELKANTER_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
set(VELKANTER_WEB_STAMP ${CMAKE_BINARY_DIR}/generated/web_build.stamp)
# Ninja makes the folders of a command's outputs, Make does not.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated)

option(VELKANTER_PLACEHOLDER_PAGE_ONLY "Embed the placeholder page even when web/ has a build" OFF)

if(EXISTS ${VELKANTER_WEB_DIR}/package.json AND NOT VELKANTER_PLACEHOLDER_PAGE_ONLY)
  find_program(VELKANTER_NPM npm REQUIRED)
  file(GLOB_RECURSE VELKANTER_WEB_TREE CONFIGURE_DEPENDS
    ${VELKANTER_WEB_DIR}/src/*
    ${VELKANTER_WEB_DIR}/public/*
    ${VELKANTER_WEB_DIR}/tools/*)
  # Top level only: dist/ and node_modules/ are not sources.
  file(GLOB VELKANTER_WEB_TOP CONFIGURE_DEPENDS
    ${VELKANTER_WEB_DIR}/*.html
    ${VELKANTER_WEB_DIR}/*.mjs
    ${VELKANTER_WEB_DIR}/*.js
    ${VELKANTER_WEB_DIR}/package-lock.json)
  set(VELKANTER_WEB_SOURCES ${VELKANTER_WEB_TREE} ${VELKANTER_WEB_TOP})
  add_custom_command(
    # The page itself is an output too, so that a removed dist/ is rebuilt.
    OUTPUT ${VELKANTER_WEB_STAMP} ${VELKANTER_WEB_DIR}/dist/index.html
    COMMAND ${CMAKE_COMMAND} -DWEB_DIR=${VELKANTER_WEB_DIR} -DNPM=${VELKANTER_NPM}
            -DSTAMP=${VELKANTER_WEB_STAMP} -P ${CMAKE_SOURCE_DIR}/cmake/web_build.cmake
    DEPENDS ${VELKANTER_WEB_SOURCES} ${VELKANTER_WEB_DIR}/package.json
            ${CMAKE_SOURCE_DIR}/cmake/web_build.cmake
    COMMENT "Building the page (npm run build)"
    VERBATIM)
  set(VELKANTER_PAGE_DIR ${VELKANTER_WEB_DIR}/dist)
  set(VELKANTER_PAGE_DEPENDS ${VELKANTER_WEB_STAMP})
else()
  # Globbed so that the first web/package.json makes CMake configure again.
  file(GLOB VELKANTER_WEB_MANIFEST CONFIGURE_DEPENDS ${VELKANTER_WEB_DIR}/package.json)
  file(GLOB_RECURSE VELKANTER_PAGE_DEPENDS CONFIGURE_DEPENDS ${VELKANTER_PLACEHOLDER_PAGE}/*)
  set(VELKANTER_PAGE_DIR ${VELKANTER_PLACEHOLDER_PAGE})
endif()

add_custom_command(
  OUTPUT ${VELKANTER_ASSETS_CPP}
  COMMAND velkanter_embed_assets ${VELKANTER_PAGE_DIR} ${VELKANTER_ASSETS_CPP}
  DEPENDS velkanter_embed_assets ${VELKANTER_PAGE_DEPENDS}
  COMMENT "Embedding the page from ${VELKANTER_PAGE_DIR}"
  VERBATIM)

# The script the shell injects before the page's own scripts run.
set(VELKANTER_INJECTED_SCRIPT ${VELKANTER_WEB_DIR}/src/bridge/injected-interface.js)
set(VELKANTER_INJECTED_SCRIPT_CPP ${CMAKE_BINARY_DIR}/generated/injected_script.cpp)
add_custom_command(
  OUTPUT ${VELKANTER_INJECTED_SCRIPT_CPP}
  COMMAND velkanter_embed_assets --injected-script ${VELKANTER_INJECTED_SCRIPT}
          ${VELKANTER_INJECTED_SCRIPT_CPP}
  DEPENDS velkanter_embed_assets ${VELKANTER_INJECTED_SCRIPT}
  COMMENT "Embedding the shell's injected script"
  VERBATIM)

add_library(velkanter_page_assets STATIC ${VELKANTER_ASSETS_CPP} ${VELKANTER_INJECTED_SCRIPT_CPP})
target_include_directories(velkanter_page_assets PUBLIC ${CMAKE_SOURCE_DIR}/src)

# Installs, as velkanter.png in `destination`, the icon the program takes
# from its page (embedded_window_icon: the first PNG, by name, whose name
# holds "icon"), found when installing since the page's build names it.
function(velkanter_install_page_icon destination)
  install(CODE "
    file(GLOB_RECURSE icons RELATIVE \"${VELKANTER_PAGE_DIR}\" \"${VELKANTER_PAGE_DIR}/*.png\")
    list(FILTER icons INCLUDE REGEX \"icon\")
    list(SORT icons)
    if(NOT icons)
      message(FATAL_ERROR \"no icon in ${VELKANTER_PAGE_DIR}\")
    endif()
    list(GET icons 0 icon)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${destination}\" TYPE FILE
         RENAME velkanter.png FILES \"${VELKANTER_PAGE_DIR}/\${icon}\")
  ")
endfunction()
