# Every third-party library the native side links, found once for all areas.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)

pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(MICROHTTPD REQUIRED IMPORTED_TARGET libmicrohttpd)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
# The tray's ring letters are drawn with the desktop's own text renderer, which needs no display.
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
# The tray's icon is written as a PNG file for the trays that load icons by name; the desktop's
# own image library (GTK's) writes it, with no display needed.
pkg_check_modules(PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
pkg_check_modules(DESKTOP REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 x11 xext)
find_package(date REQUIRED)
# Log lines are decoded with it: it reads a line in full without building a tree of it.
find_package(simdjson REQUIRED)
# libbacktrace (the stack of a throw, read with the program's line tables) comes with GCC itself:
# its library and header sit in the compiler's own folder, which other compilers do not search.
file(GLOB GCC_FOLDERS /usr/lib/gcc/${CMAKE_LIBRARY_ARCHITECTURE}/*)
find_path(BACKTRACE_INCLUDE_DIR backtrace.h HINTS ${GCC_FOLDERS} PATH_SUFFIXES include REQUIRED)
find_library(BACKTRACE_LIBRARY backtrace HINTS ${GCC_FOLDERS} REQUIRED)
# What only the tests and benchmarks use: the program a user builds needs none of it.
if(GW_TEST_BUILD)
  find_package(GTest REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  if(GW_BENCHMARKS)
    find_package(benchmark REQUIRED)
  endif()
endif()
