# The libraries of the Windows build, from the prefix scripts/windows-deps.sh
# cross-builds (static), under the target names the Linux build gets from
# its packages.
if(NOT CORVANE_WIN_PREFIX)
  message(FATAL_ERROR "CORVANE_WIN_PREFIX is not set: run scripts/windows-deps.sh and pass its output")
endif()

set(OPENSSL_ROOT_DIR ${CORVANE_WIN_PREFIX})
set(OPENSSL_USE_STATIC_LIBS ON)
find_package(OpenSSL 3 REQUIRED)
# The static libcrypto needs the system's sockets and crypto API.
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt advapi32 user32)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(yaml-cpp 0.7 REQUIRED)
# zlib from Debian's mingw-w64 package (libz-mingw-w64-dev).
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

find_library(CORVANE_SMI_LIB smi REQUIRED)
add_library(PkgConfig::SMI INTERFACE IMPORTED)
target_include_directories(PkgConfig::SMI INTERFACE ${CORVANE_WIN_PREFIX}/include)
target_link_libraries(PkgConfig::SMI INTERFACE ${CORVANE_SMI_LIB})

find_library(CORVANE_MOSQUITTO_LIB mosquitto REQUIRED)
add_library(PkgConfig::MOSQUITTO INTERFACE IMPORTED)
target_include_directories(PkgConfig::MOSQUITTO INTERFACE ${CORVANE_WIN_PREFIX}/include)
target_compile_definitions(PkgConfig::MOSQUITTO INTERFACE LIBMOSQUITTO_STATIC)
target_link_libraries(PkgConfig::MOSQUITTO INTERFACE ${CORVANE_MOSQUITTO_LIB} OpenSSL::SSL OpenSSL::Crypto ws2_32)

# The single-header cpp-httplib; Windows 10 is the oldest system served.
# With gzip as on Linux, so its client reads the bridge's compressed answers.
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
target_include_directories(PkgConfig::HTTPLIB INTERFACE ${CORVANE_WIN_PREFIX}/include)
target_compile_definitions(PkgConfig::HTTPLIB INTERFACE CPPHTTPLIB_ZLIB_SUPPORT)
target_link_libraries(PkgConfig::HTTPLIB INTERFACE ZLIB::ZLIB ws2_32)

# The header-only CLI11 from the Linux package (libcli11-dev), copied into
# the build folder so the cross-compiler sees no other Linux header.
file(COPY /usr/include/CLI DESTINATION ${CMAKE_BINARY_DIR}/cli11/include)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 INTERFACE ${CMAKE_BINARY_DIR}/cli11/include)

# Every Win32 call takes UTF-16 (the W functions); Windows 10 APIs.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
# gmtime_r and localtime_r from the MinGW runtime.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)
set(CORVANE_WINDOW_LIBS comdlg32)

# Every executable carries a manifest that makes UTF-8 the process code page.
enable_language(RC)
set(CORVANE_EXE_RESOURCES ${CMAKE_SOURCE_DIR}/cmake/windows/utf8.rc)

# CTest runs the Windows test executables under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine.sh)
