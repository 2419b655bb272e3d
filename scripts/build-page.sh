#!/usr/bin/env bash
# Builds the page into the given folder (index.html, assets/app.js,
# assets/app.css), each file also compressed at build time as .gz and .br so
# the program serves the variant a browser accepts without compressing anything
# per request.
set -euo pipefail
out=${1:?output folder}
here=$(cd "$(dirname "$0")" && pwd)
"$here/frontend.sh" install >/dev/null
cd "$here/../frontend"
npx vite build --logLevel error --outDir "$out" --emptyOutDir >/dev/null
node - "$out" <<'JS'
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const out = process.argv[2];
for (const f of ['index.html', 'assets/app.js', 'assets/app.css']) {
  const file = path.join(out, f);
  const data = fs.readFileSync(file);
  fs.writeFileSync(`${file}.gz`, zlib.gzipSync(data, { level: 9 }));
  fs.writeFileSync(
    `${file}.br`,
    zlib.brotliCompressSync(data, {
      params: {
        [zlib.constants.BROTLI_PARAM_MODE]: zlib.constants.BROTLI_MODE_TEXT,
        [zlib.constants.BROTLI_PARAM_QUALITY]: zlib.constants.BROTLI_MAX_QUALITY,
        [zlib.constants.BROTLI_PARAM_SIZE_HINT]: data.length,
      },
    }),
  );
}
JS
