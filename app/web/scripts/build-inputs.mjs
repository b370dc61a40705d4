// What a build of dist/ is made of, as one digest: the project's files, the installed packages' tree,
// deployment.json, the build settings as the build will use them, and the Node.js version. Two builds
// with the same digest give the same dist/.
import { createHash } from "node:crypto";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { DEPLOYMENT_FILE, buildSettings } from "./build-settings.mjs";

export const WEB = fileURLToPath(new URL("..", import.meta.url));
// Not inputs: what installs, builds and tests write.
const skipped = new Set(["node_modules", "dist", "test-results"]);

export function files(dir, skip = new Set()) {
  const found = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (skip.has(entry.name)) continue;
    const path = join(dir, entry.name);
    if (entry.isDirectory()) found.push(...files(path));
    else if (entry.isFile()) found.push(path);
  }
  return found.sort();
}

export function digest(paths, extra = []) {
  const hash = createHash("sha256");
  for (const value of extra) hash.update(`${value}\0`);
  for (const path of paths) {
    hash.update(`${relative(WEB, path)}\0`);
    hash.update(readFileSync(path));
    hash.update("\0");
  }
  return hash.digest("hex");
}

/** @param {Record<string, string | undefined>} env */
export function buildInputs(env = process.env) {
  const installed = join(WEB, "node_modules", ".package-lock.json");
  const paths = [...files(WEB, skipped), DEPLOYMENT_FILE];
  if (existsSync(installed)) paths.push(installed);
  return digest(paths, [process.version, JSON.stringify(buildSettings(env))]);
}
