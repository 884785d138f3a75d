find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(GTest REQUIRED)

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(LIBZIP IMPORTED_TARGET libzip)

if(KELDRA_BENCH)
  find_package(benchmark REQUIRED)
endif()

if(KELDRA_GUI)
  pkg_check_modules(GTK IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(APPINDICATOR IMPORTED_TARGET ayatana-appindicator3-0.1)
  if(NOT GTK_FOUND OR NOT WEBKIT_FOUND OR NOT APPINDICATOR_FOUND)
    message(STATUS "GTK, WebKitGTK or AppIndicator missing: the desktop program is not built")
    set(KELDRA_GUI OFF)
  endif()
endif()

# The page's scripts are bundled at build time by the pinned esbuild that
# `npm ci` installs, into one readable module (the page tests bundle their
# probes the same way).
find_program(KELDRA_ESBUILD esbuild PATHS ${PROJECT_SOURCE_DIR}/node_modules/.bin NO_DEFAULT_PATH NO_CACHE)
if(NOT KELDRA_ESBUILD)
  message(FATAL_ERROR "esbuild is missing from node_modules: run `bash scripts/deps.sh`")
endif()
set(KELDRA_BUNDLE_FLAGS --bundle --format=esm --charset=utf8 --log-level=warning)
