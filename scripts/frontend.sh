#!/usr/bin/env bash
# The page's build steps.
#   frontend.sh install   npm ci when node_modules is missing or the lock file changed; quiet otherwise
#   frontend.sh build     type-check and bundle into frontend/dist (index.html, assets/app.js, assets/app.css)
#   frontend.sh test      unit tests (Vitest)
set -euo pipefail
cd "$(dirname "$0")/../frontend"

stamp=node_modules/.corvane-lock.sha256

install() {
  local want have=""
  want=$(sha256sum package-lock.json | cut -d' ' -f1)
  [ -f "$stamp" ] && have=$(cat "$stamp")
  if [ ! -d node_modules ] || [ "$want" != "$have" ]; then
    echo "frontend: npm ci"
    npm ci --no-audit --no-fund --loglevel=error
    echo "$want" >"$stamp"
  fi
}

case "${1:-}" in
  install) install ;;
  build)
    install
    npm run --silent build
    for f in dist/index.html dist/assets/app.js dist/assets/app.css; do
      [ -f "$f" ] || { echo "frontend: missing $f after build" >&2; exit 1; }
    done
    ;;
  test)
    install
    npx vitest run
    ;;
  *)
    echo "usage: $0 install|build|test" >&2
    exit 2
    ;;
esac
