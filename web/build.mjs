// Builds the page into dist/: index.html at the top, and the script, the
// one style sheet and the icon under assets/, by the names the markup and the
// script use. The script's entry loads its later parts (the terminal library)
// as chunks of fixed names beside it. Several native build trees may run this at the same time, so
// each file is replaced atomically and dist/ is never emptied: a reader
// always finds a complete file.

import { build } from "esbuild";
import { mkdir, readFile, rename, writeFile } from "node:fs/promises";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { renderIconPng } from "./tools/icon.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const dist = join(here, "dist");
const assets = join(dist, "assets");
const SCRIPT = "index-BvlgRTFC";
const STYLE = "index-CvI8k0Iu.css";
const ICON = "velkanter-icon-BEFw7PCG.png";

async function replaceFile(path, contents) {
  const temporary = `${path}.tmp-${process.pid}`;
  await writeFile(temporary, contents);
  await rename(temporary, path);
}

await mkdir(assets, { recursive: true });

const result = await build({
  entryPoints: { [SCRIPT]: join(here, "src/main.js") },
  outdir: assets,
  bundle: true,
  format: "esm",
  splitting: true,
  chunkNames: "[name]",
  target: ["es2021"],
  minify: true,
  legalComments: "none",
  logLevel: "warning",
  write: false,
});

const outputs = new Map(result.outputFiles.map((file) => [basename(file.path), file.contents]));
// The chunks first: a reader of the new entry finds the chunks it loads.
for (const [name, contents] of outputs) {
  if (name.endsWith(".js") && name !== `${SCRIPT}.js`) await replaceFile(join(assets, name), contents);
}
await replaceFile(join(assets, `${SCRIPT}.js`), outputs.get(`${SCRIPT}.js`));
await replaceFile(join(assets, STYLE), outputs.get(`${SCRIPT}.css`));
await replaceFile(join(assets, ICON), renderIconPng(128));
await replaceFile(join(dist, "index.html"), await readFile(join(here, "index.html")));
console.log("built", dist);
