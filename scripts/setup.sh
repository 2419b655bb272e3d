#!/usr/bin/env bash
# Installs what building, running and testing need. Idempotent and quiet when
# everything is present.
#   --windows  also what the Windows cross-build needs (scripts/windows-deps.sh):
#              the mingw-w64 compiler, Wine, Debian's source packages, and
#              icotool for the program's icon
set -euo pipefail
windows=0
[ "${1:-}" = "--windows" ] && windows=1

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  clang-16 libclang-rt-16-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsmi2-dev smitools libssl-dev libyaml-cpp-dev nlohmann-json3-dev
  libmosquitto-dev libcpp-httplib-dev libcli11-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  snmp snmpd snmptrapd mosquitto mosquitto-clients openssl python3-yaml python3-pysnmp4
  # Network UPS Tools as a real manager of the simulated units (snmp-ups, upsd,
  # upsc, upscmd, upsrw); jq reads ctl's JSON in tests/nut/
  nut-snmp nut-server nut-client jq
  xvfb xauth xdotool x11-utils imagemagick chromium fonts-liberation
  # the Debian package: rendering its icon, checking it and the installed program
  lintian desktop-file-utils appstream librsvg2-bin man-db file curl
)

if ((windows)); then
  packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 dpkg-dev zip bison flex icoutils)
  # The security archive's sources are not served to this machine, so only
  # the main archive's are listed.
  deb_src=/etc/apt/sources.list.d/corvane-deb-src.sources
  if [ ! -f "$deb_src" ]; then
    echo "setup: adding $deb_src"
    printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" "Suites: bookworm bookworm-updates" \
      "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" | $SUDO tee "$deb_src" >/dev/null
    $SUDO apt-get update -qq
  fi
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The page's npm packages (from the lock file).
"$(dirname "$0")/frontend.sh" install
