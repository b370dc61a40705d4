import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";

// The deployment addresses are build settings: the environment wins, deployment.json holds the defaults
// (the same file the C++ build reads).
const deployment = JSON.parse(
  readFileSync(fileURLToPath(new URL("../../deployment.json", import.meta.url)), "utf8"),
) as { platform_api_base: string; release_base: string };
const platformApiBase = process.env.KESTRO_PLATFORM_API_BASE || deployment.platform_api_base;
const releaseBase = process.env.KESTRO_RELEASE_BASE || deployment.release_base;
// Only the whole-app update test builds with this: its install comes within seconds instead of minutes.
const testUpdateTimers = process.env.KESTRO_TEST_UPDATE_TIMERS === "1";

export default defineConfig({
  plugins: [tailwindcss()],
  // No public directory: the build must produce exactly the document, one script and one style sheet.
  publicDir: false,
  define: {
    __KESTRO_PLATFORM_API_BASE__: JSON.stringify(platformApiBase),
    __KESTRO_RELEASE_BASE__: JSON.stringify(releaseBase),
    __KESTRO_TEST_UPDATE_TIMERS__: JSON.stringify(testUpdateTimers),
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // The web view supports module preloading; the polyfill would only add bytes.
    modulePreload: { polyfill: false },
    assetsInlineLimit: Number.MAX_SAFE_INTEGER,
    chunkSizeWarningLimit: 1024,
    rollupOptions: {
      output: { inlineDynamicImports: true },
      onwarn(warning, warn) {
        // Libraries' "use client" markers mean nothing in a page without server rendering.
        if (warning.code !== "MODULE_LEVEL_DIRECTIVE") warn(warning);
      },
    },
  },
  test: {
    include: ["src/**/*.test.ts"],
    environment: "node",
  },
});
