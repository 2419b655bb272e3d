#!/usr/bin/env bash
# Cross-builds, for Windows x86-64, the libraries Debian has no mingw-w64
# build of: OpenSSL 3 (legacy provider built in, for DES), libsmi, yaml-cpp,
# libmosquitto and GoogleTest, each from Debian's own source package
# (apt-get source). The single-header cpp-httplib comes from its Debian source
# package too (the Linux package ships it split into a shared library) and
# nlohmann/json from the Linux package.
#
# The result is a prefix outside the checkout, named after a key made of the
# source versions, the toolchain version and the recipe version below, so a
# second run (or another checkout) reuses it; an interrupted run resumes
# after the last library it finished. Prints the prefix on stdout; the build
# logs go to stderr only when a step fails.
#   CORVANE_WIN_CACHE  cache folder (default ${XDG_CACHE_HOME:-~/.cache}/corvane-win)
#   JOBS               build parallelism (default: number of cores)
set -euo pipefail
shopt -s inherit_errexit
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${CORVANE_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane-win}
jobs=${JOBS:-$(nproc)}
triplet=x86_64-w64-mingw32
toolchain=$root/cmake/mingw-w64-x86_64.cmake
sources=(openssl libsmi yaml-cpp mosquitto googletest cpp-httplib)
# Bump when a build step below changes what it produces.
recipe=1

log() { printf 'windows-deps: %s\n' "$*" >&2; }

# The .dsc names apt-get source would fetch carry the exact source versions.
dsc_names() {
  apt-get source --print-uris -qq "${sources[@]}" 2>/dev/null | awk '$2 ~ /\.dsc$/ {print $2}' \
    | grep . || { log "no source packages (is the deb-src entry there? run scripts/setup.sh --windows)"; exit 1; }
}

key=$({
  dsc_names
  dpkg-query -W -f='${Package} ${Version}\n' nlohmann-json3-dev mingw-w64-x86-64-dev \
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  echo "recipe $recipe"
  cat "$toolchain"
} | sha256sum | cut -c1-16)
prefix=$cache/prefix-$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

log "building the Windows dependencies into $prefix"
work=$cache/work-$key
mkdir -p "$prefix" "$work" "$cache/src"

# Runs a build step with its output in a log, shown only when it fails.
run() {
  local name=$1; shift
  local t0=$SECONDS
  if ! "$@" >"$work/$name.log" 2>&1; then
    log "$name failed; the end of its log:"
    tail -n 60 "$work/$name.log" >&2
    exit 1
  fi
  log "$name: $((SECONDS - t0)) s"
}

# Fetches and unpacks one source package; prints its source folder.
unpack() {
  local name=$1 dsc
  dsc=$(apt-get source --print-uris -qq "$name" | awk '$2 ~ /\.dsc$/ {print $2}')
  if [ ! -f "$cache/src/$dsc" ]; then
    (cd "$cache/src" && apt-get source --download-only -qq "$name" >/dev/null 2>&1)
  fi
  rm -rf "$work/$name"
  dpkg-source --no-check -x "$cache/src/$dsc" "$work/$name" >/dev/null
  echo "$work/$name"
}

cmake_dep() {
  local src=$1 build=$2; shift 2
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCORVANE_WIN_PREFIX="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@"
}

# OpenSSL: no-module builds the legacy provider (DES) into libcrypto, so
# OSSL_PROVIDER_load(ctx, "legacy") finds it without a DLL beside the .exe.
build_openssl() {
  local src
  src=$(unpack openssl)
  run openssl-configure bash -c "cd '$src' && ./Configure mingw64 no-shared no-module no-tests \
    --cross-compile-prefix=$triplet- CC=gcc-posix CXX=g++-posix \
    --prefix='$prefix' --libdir=lib --openssldir=C:/corvane-unused-openssl"
  run openssl-build make -C "$src" -j"$jobs" build_libs
  run openssl-install make -C "$src" install_dev
}

build_libsmi() {
  local src
  src=$(unpack libsmi)
  run libsmi-configure bash -c "cd '$src' && ./configure --host=$triplet --disable-shared \
    CC=$triplet-gcc-posix --prefix='$prefix'"
  run libsmi-build make -C "$src/lib" -j"$jobs"
  run libsmi-install make -C "$src/lib" install
}

build_yaml_cpp() {
  local src
  src=$(unpack yaml-cpp)
  run yaml-cpp-configure cmake_dep "$src" "$work/yaml-cpp-build" -DYAML_CPP_BUILD_TESTS=OFF \
    -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=OFF -DYAML_BUILD_SHARED_LIBS=OFF
  run yaml-cpp-build cmake --build "$work/yaml-cpp-build" -j"$jobs"
  run yaml-cpp-install cmake --install "$work/yaml-cpp-build"
}

# libmosquitto without its own threading (its CMake would link a fixed
# pthreads-win32 path); the client drives the network loop from its thread.
build_mosquitto() {
  local src
  src=$(unpack mosquitto)
  run mosquitto-configure cmake_dep "$src" "$work/mosquitto-build" -DWITH_BROKER=OFF -DWITH_APPS=OFF \
    -DWITH_PLUGINS=OFF -DDOCUMENTATION=OFF -DWITH_CJSON=OFF -DWITH_STATIC_LIBRARIES=ON \
    -DWITH_TLS=ON -DWITH_THREADING=OFF -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON
  run mosquitto-build cmake --build "$work/mosquitto-build" -j"$jobs" --target libmosquitto_static
  cp "$(find "$work/mosquitto-build" -name libmosquitto_static.a | head -1)" "$prefix/lib/libmosquitto.a"
  cp "$src/include/mosquitto.h" "$src/include/mqtt_protocol.h" "$prefix/include/"
}

build_googletest() {
  local src
  src=$(unpack googletest)
  run googletest-configure cmake_dep "$src" "$work/googletest-build" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  run googletest-build cmake --build "$work/googletest-build" -j"$jobs"
  run googletest-install cmake --install "$work/googletest-build"
}

# The upstream single header (the Debian binary package splits it into a
# declaration header and a shared library).
install_headers() {
  local src
  src=$(unpack cpp-httplib)
  mkdir -p "$prefix/include"
  cp "$src/httplib.h" "$prefix/include/httplib.h"
  cp -r /usr/include/nlohmann "$prefix/include/"
  mkdir -p "$prefix/share/cmake"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
}

# Each library once; a stamp in the prefix marks it finished.
step_once() {
  [ -f "$prefix/.done-$1" ] && return 0
  "$2"
  touch "$prefix/.done-$1"
}

t0=$SECONDS
step_once headers install_headers
step_once openssl build_openssl
step_once libsmi build_libsmi
step_once yaml-cpp build_yaml_cpp
step_once mosquitto build_mosquitto
step_once googletest build_googletest
rm -rf "$work"
touch "$prefix/.complete"
# Prefixes of older keys are not used again.
find "$cache" -mindepth 1 -maxdepth 1 -name 'prefix-*' ! -path "$prefix" -exec rm -rf {} +
log "done in $((SECONDS - t0)) s"
echo "$prefix"
