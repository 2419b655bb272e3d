#!/usr/bin/env bash
# Builds the page into the given folder (index.html, assets/app.js, assets/app.css).
set -euo pipefail
out=${1:?output folder}
here=$(cd "$(dirname "$0")" && pwd)
"$here/frontend.sh" install >/dev/null
cd "$here/../frontend"
npx vite build --logLevel error --outDir "$out" --emptyOutDir >/dev/null
