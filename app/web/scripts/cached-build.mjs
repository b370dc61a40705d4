// The page's build (type check, then vite build), skipped when dist/ already holds the build of exactly
// these inputs: the app's build and the page tests both ask for it, and one test run should build it once.
// Removing node_modules/.cache/kestro-page-build.json forces a build.
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";

const web = fileURLToPath(new URL("..", import.meta.url));
const dist = join(web, "dist");
const stamp = join(web, "node_modules", ".cache", "kestro-page-build.json");
// Not inputs: what installs, builds and tests write.
const skipped = new Set(["node_modules", "dist", "test-results"]);

function files(dir, skip = new Set()) {
  const found = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (skip.has(entry.name)) continue;
    const path = join(dir, entry.name);
    if (entry.isDirectory()) found.push(...files(path));
    else if (entry.isFile()) found.push(path);
  }
  return found.sort();
}

function digest(paths, extra = []) {
  const hash = createHash("sha256");
  for (const value of extra) hash.update(`${value}\0`);
  for (const path of paths) {
    hash.update(`${relative(web, path)}\0`);
    hash.update(readFileSync(path));
    hash.update("\0");
  }
  return hash.digest("hex");
}

// Everything the type check and the bundle read: the project's files, the installed packages' tree,
// deployment.json, the deployment addresses as the build will use them (the environment's, else
// deployment.json's, as in vite.config.ts), and the Node.js version.
function inputs() {
  const installed = join(web, "node_modules", ".package-lock.json");
  const deploymentFile = join(web, "..", "..", "deployment.json");
  const paths = [...files(web, skipped), deploymentFile];
  if (existsSync(installed)) paths.push(installed);
  const deployment = JSON.parse(readFileSync(deploymentFile, "utf8"));
  return digest(paths, [
    process.version,
    process.env.KESTRO_PLATFORM_API_BASE || deployment.platform_api_base,
    process.env.KESTRO_RELEASE_BASE || deployment.release_base,
  ]);
}

function output() {
  return existsSync(dist) ? digest(files(dist)) : "";
}

function recorded() {
  try {
    return JSON.parse(readFileSync(stamp, "utf8"));
  } catch {
    return {};
  }
}

function run(tool, args) {
  const result = spawnSync(join(web, "node_modules", ".bin", tool), args, { cwd: web, stdio: "inherit" });
  if (result.error) throw result.error;
  if (result.status !== 0) process.exit(result.status ?? 1);
}

const wanted = inputs();
const last = recorded();
if (last.inputs === wanted && output() !== "" && last.output === output()) {
  console.log("page: dist/ is the build of the current inputs; not built again");
} else {
  rmSync(stamp, { force: true });
  run("tsc", ["--noEmit"]);
  run("vite", ["build"]);
  mkdirSync(join(stamp, ".."), { recursive: true });
  writeFileSync(stamp, JSON.stringify({ inputs: wanted, output: output() }) + "\n");
}
