#!/usr/bin/env bash
# Cross-builds, for Windows x86-64, the libraries Debian has no mingw-w64
# build of: OpenSSL 3 (legacy provider built in, for DES), libsmi, yaml-cpp,
# libmosquitto and GoogleTest, each from Debian's own source package
# (apt-get source). The single-header cpp-httplib comes from its Debian source
# package too (the Linux package ships it split into a shared library) and
# nlohmann/json from the Linux package.
#
# Each library is installed into a folder of its own outside the checkout,
# lib-NAME-KEY, whose key is made of that library's source version, the
# toolchain and the text of its build step below (and, for libmosquitto,
# OpenSSL's installed headers): a change to one library's recipe rebuilds that
# library only. The build uses prefix-KEY, the libraries hard-linked together
# under a key made of theirs. A second run (or another checkout) reuses both;
# an interrupted run resumes after the last library it finished. Prints the
# prefix on stdout; the build logs go to stderr only when a step fails.
#
# What it deletes: only folders it made itself (they carry a .last-used
# stamp, touched on every run that uses them) and left unused for 30 days, so
# another checkout on other keys keeps its libraries; its own work folders.
#   CORVANE_WIN_CACHE  cache folder (default ${XDG_CACHE_HOME:-~/.cache}/corvane-win)
#   JOBS               build parallelism (default: number of cores)
set -euo pipefail
shopt -s inherit_errexit
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${CORVANE_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane-win}
jobs=${JOBS:-$(nproc)}
triplet=x86_64-w64-mingw32
toolchain=$root/cmake/mingw-w64-x86_64.cmake
libraries=(headers openssl libsmi yaml-cpp mosquitto googletest)
keep_days=30

# OpenSSL looks for its configuration (openssl.cnf), default trust (cert.pem,
# certs\) and loadable engines and providers under folders fixed at build time.
# On Windows they must be folders an ordinary user can neither create nor
# write: a planted openssl.cnf could load a DLL into the program and a planted
# cert.pem would be trusted. A direct child of System32 is writable by
# administrators only (and this one never exists). The program never reads
# them on purpose: it loads no configuration and its TLS trust is the CA file
# or the Windows ROOT store.
win_openssl_dir=C:/Windows/System32/corvane-sim-no-openssl
openssl_dirs=(OPENSSLDIR="$win_openssl_dir" ENGINESDIR="$win_openssl_dir/engines-3"
  MODULESDIR="$win_openssl_dir/ossl-modules")

log() { printf 'windows-deps: %s\n' "$*" >&2; }

mkdir -p "$cache/src"

# The .dsc file names apt-get source would fetch carry the exact source
# versions: one line "package file.dsc" each.
declare -A dsc
while read -r name file; do dsc[$name]=$file; done < <(
  apt-get source --print-uris -qq openssl libsmi yaml-cpp mosquitto googletest cpp-httplib 2>/dev/null \
    | awk '$2 ~ /\.dsc$/ {split($2, p, "_"); print p[1], $2}')
[ "${#dsc[@]}" = 6 ] || { log "no source packages (is the deb-src entry there? run scripts/setup.sh --windows)"; exit 1; }

toolchain_id=$({
  dpkg-query -W -f='${Package} ${Version}\n' mingw-w64-x86-64-dev g++-mingw-w64-x86-64-posix \
    binutils-mingw-w64-x86-64
  cat "$toolchain"
})

# Fetches and unpacks one source package into the work folder; prints its folder.
unpack() {
  local name=$1
  if [ ! -f "$cache/src/${dsc[$name]}" ]; then
    (cd "$cache/src" && apt-get source --download-only -qq "$name" >/dev/null 2>&1)
  fi
  rm -rf "$work/$name"
  dpkg-source --no-check -x "$cache/src/${dsc[$name]}" "$work/$name" >/dev/null
  echo "$work/$name"
}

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

# Each build_NAME installs into $dest; $openssl is OpenSSL's folder.
cmake_dep() {
  local src=$1 build=$2; shift 2
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCORVANE_WIN_PREFIX="$openssl" \
    -DCMAKE_INSTALL_PREFIX="$dest" -DBUILD_SHARED_LIBS=OFF "$@"
}

# The upstream single header (the Debian binary package splits it into a
# declaration header and a shared library), and nlohmann/json.
build_headers() {
  local src
  src=$(unpack cpp-httplib)
  mkdir -p "$dest/include" "$dest/share/cmake"
  cp "$src/httplib.h" "$dest/include/httplib.h"
  cp -r /usr/include/nlohmann "$dest/include/"
  cp -r /usr/share/cmake/nlohmann_json "$dest/share/cmake/"
}

# no-module builds the legacy provider (DES) into libcrypto, so
# OSSL_PROVIDER_load(ctx, "legacy") finds it without a DLL beside the .exe.
# The folders it looks in on Windows are set on make's command line: Configure
# takes only Unix paths, and would put them under the prefix, a Linux path
# that Windows reads as \root\... on the current drive.
build_openssl() {
  local src
  src=$(unpack openssl)
  run openssl-configure bash -c "cd '$src' && ./Configure mingw64 no-shared no-module no-tests \
    --cross-compile-prefix=$triplet- CC=gcc-posix CXX=g++-posix --prefix='$dest' --libdir=lib"
  run openssl-build make -C "$src" -j"$jobs" "${openssl_dirs[@]}" build_libs
  run openssl-install make -C "$src" "${openssl_dirs[@]}" install_dev
}

build_libsmi() {
  local src
  src=$(unpack libsmi)
  run libsmi-configure bash -c "cd '$src' && ./configure --host=$triplet --disable-shared \
    CC=$triplet-gcc-posix --prefix='$dest'"
  run libsmi-build make -C "$src/lib" -j"$jobs"
  run libsmi-install make -C "$src/lib" install
}

build_yaml-cpp() {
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
    -DWITH_TLS=ON -DWITH_THREADING=OFF -DOPENSSL_ROOT_DIR="$openssl" -DOPENSSL_USE_STATIC_LIBS=ON
  run mosquitto-build cmake --build "$work/mosquitto-build" -j"$jobs" --target libmosquitto_static
  mkdir -p "$dest/lib" "$dest/include"
  cp "$(find "$work/mosquitto-build" -name libmosquitto_static.a | head -1)" "$dest/lib/libmosquitto.a"
  cp "$src/include/mosquitto.h" "$src/include/mqtt_protocol.h" "$dest/include/"
}

build_googletest() {
  local src
  src=$(unpack googletest)
  run googletest-configure cmake_dep "$src" "$work/googletest-build" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  run googletest-build cmake --build "$work/googletest-build" -j"$jobs"
  run googletest-install cmake --install "$work/googletest-build"
}

# A library's key: its source, the toolchain, its build step as written here
# (with the values it reads), and what it is built against.
library_key() {
  local name=$1
  {
    echo "$toolchain_id"
    case $name in
      headers) echo "${dsc[cpp-httplib]}"; dpkg-query -W -f='${Version}\n' nlohmann-json3-dev ;;
      *) echo "${dsc[$name]}" ;;
    esac
    declare -f "build_$name" run unpack cmake_dep
    [ "$name" = openssl ] && printf '%s\n' "${openssl_dirs[@]}"
    # Built against OpenSSL's headers, not its options.
    [ "$name" = mosquitto ] && (cd "$openssl/include" && find . -type f -print0 | sort -z | xargs -0 cat)
    true
  } | sha256sum | cut -c1-16
}

# Builds one library unless its folder is there; sets $dest to the folder.
# Built under a temporary name and renamed when complete, so an interrupted
# build is never taken for a finished one.
library() {
  local name=$1 key t0=$SECONDS
  key=$(library_key "$name")
  dest=$cache/lib-$name-$key
  if [ ! -d "$dest" ]; then
    log "building $name into $dest"
    work=$cache/work-$name-$key
    rm -rf "$work" "$dest.partial"
    mkdir -p "$work"
    local final=$dest
    dest=$dest.partial
    "build_$name"
    mv "$dest" "$final"
    dest=$final
    rm -rf "$work"
    log "$name done in $((SECONDS - t0)) s"
  fi
  touch "$dest/.last-used"
}

# One run at a time builds (two checkouts testing at once share the cache).
exec 9>"$cache/.lock"
flock 9

t0=$SECONDS
folders=()
openssl=""
for name in "${libraries[@]}"; do
  library "$name"
  folders+=("$dest")
  [ "$name" = openssl ] && openssl=$dest
done

key=$(printf '%s\n' "${folders[@]}" | sha256sum | cut -c1-16)
prefix=$cache/prefix-$key
if [ ! -f "$prefix/.complete" ]; then
  rm -rf "$prefix"
  mkdir -p "$prefix"
  # Hard links: the prefix costs no space of its own.
  for folder in "${folders[@]}"; do cp -al "$folder/." "$prefix/"; done
  rm -f "$prefix/.last-used"
  touch "$prefix/.complete"
  log "made $prefix in $((SECONDS - t0)) s"
fi
touch "$prefix/.last-used"

# Folders of this script's own making (stamped) that no run has used for a
# while; anything else in the cache belongs to someone else.
find "$cache" -mindepth 2 -maxdepth 2 -name .last-used -mtime +"$keep_days" -printf '%h\n' \
  | while read -r stale; do
    case ${stale##*/} in
      lib-* | prefix-*) log "removing $stale, unused for $keep_days days"; rm -rf "$stale" ;;
    esac
  done
echo "$prefix"
