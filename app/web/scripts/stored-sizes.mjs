// Prints each built file's size and its stored size: one brotli stream, quality 11, 22-bit window, as the
// shell embeds it.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const dist = new URL("../dist", import.meta.url).pathname;
const files = (dir) =>
  readdirSync(dir, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? files(join(dir, e.name)) : [join(dir, e.name)]));

let stored = 0;
let decoded = 0;
for (const file of files(dist).sort()) {
  const bytes = readFileSync(file);
  const size = brotliCompressSync(bytes, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_LGWIN]: 22 },
  }).length;
  stored += size;
  decoded += bytes.length;
  console.log(`${"/" + relative(dist, file)}: ${bytes.length} bytes, stored ${size}`);
}
console.log(`total: ${decoded} bytes, stored ${stored}`);
