#!/usr/bin/env bash
# Runs a Windows program under Wine in this project's own Wine prefix, with
# Wine's debug output off: `scripts/wine.sh prog.exe args...`. The prefix is
# made on first use (about ten seconds). Used by CTest as the cross-compiling
# emulator of the Windows build and by the Windows end-to-end tests.
#   CORVANE_WINEPREFIX  the prefix (default ${XDG_CACHE_HOME:-~/.cache}/corvane-win/wineprefix)
#   WINE_TIMEOUT        seconds a run may take before it is killed (default 900)
#   WINE_DISPLAY        an X display for Wine's windows (an Xvfb the caller
#                       started); without it Wine runs with no display
set -euo pipefail
wine=/usr/lib/wine/wine64
export WINEPREFIX=${CORVANE_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane-win/wineprefix}
export WINEDEBUG=-all
# No Mono or Gecko installers; no display unless asked for.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64
unset DISPLAY
[ -n "${WINE_DISPLAY:-}" ] && export DISPLAY=$WINE_DISPLAY

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # Two runs making the prefix at once would both write it.
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      timeout 300 "$wine" wineboot -i >/dev/null 2>&1
      timeout 60 /usr/lib/wine/wineserver -w || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec timeout -k 10 "${WINE_TIMEOUT:-900}" "$wine" "$@"
