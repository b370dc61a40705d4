// The settings the page's build reads, as the build will use them: each from the environment, else its
// default (deployment.json holds the addresses, the same file the C++ build reads). vite.config.ts bakes
// the constants into the script and cached-build.mjs keys dist/ on all of them, so a build with other
// settings never reuses dist/. A new setting goes here and nowhere else.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

export const DEPLOYMENT_FILE = fileURLToPath(new URL("../../../deployment.json", import.meta.url));

/**
 * The compile-time constants of the page's script, by name.
 * @param {Record<string, string | undefined>} env
 * @returns {Record<string, string | boolean>}
 */
export function buildConstants(env = process.env) {
  const deployment = JSON.parse(readFileSync(DEPLOYMENT_FILE, "utf8"));
  return {
    __KESTRO_PLATFORM_API_BASE__: env.KESTRO_PLATFORM_API_BASE || deployment.platform_api_base,
    __KESTRO_RELEASE_BASE__: env.KESTRO_RELEASE_BASE || deployment.release_base,
    // Only the whole-app update test builds with this: its install comes within seconds, not minutes.
    __KESTRO_TEST_UPDATE_TIMERS__: env.KESTRO_TEST_UPDATE_TIMERS === "1",
  };
}

/**
 * Everything in the environment that changes the build's output: the constants, and the mode Vite
 * takes from NODE_ENV (another mode brings the libraries' development code).
 * @param {Record<string, string | undefined>} env
 */
export function buildSettings(env = process.env) {
  return { ...buildConstants(env), NODE_ENV: env.NODE_ENV ?? "" };
}
