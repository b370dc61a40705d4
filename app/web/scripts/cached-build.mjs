// The page's build (type check, then vite build), skipped when dist/ already holds the build of exactly
// these inputs (build-inputs.mjs): the app's build and the page tests both ask for it, and one test run
// should build it once. Removing node_modules/.cache/kestro-page-build.json forces a build.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { WEB, buildInputs, digest, files } from "./build-inputs.mjs";

const dist = join(WEB, "dist");
const stamp = join(WEB, "node_modules", ".cache", "kestro-page-build.json");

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
  const result = spawnSync(join(WEB, "node_modules", ".bin", tool), args, { cwd: WEB, stdio: "inherit" });
  if (result.error) throw result.error;
  if (result.status !== 0) process.exit(result.status ?? 1);
}

const wanted = buildInputs();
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
