#!/usr/bin/env bash
# Builds the page into the given folder (index.html, assets/app.js, assets/app.css).
set -euo pipefail
out=${1:?output folder}
cd "$(dirname "$0")/../frontend"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error >/dev/null
fi
npx vite build --logLevel error --outDir "$out" --emptyOutDir >/dev/null
