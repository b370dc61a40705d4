import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";
import { buildConstants } from "./scripts/build-settings.mjs";

const constants = Object.fromEntries(
  Object.entries(buildConstants()).map(([name, value]) => [name, JSON.stringify(value)]),
);

export default defineConfig({
  plugins: [tailwindcss()],
  // No public directory: the build must produce exactly the document, one script and one style sheet.
  publicDir: false,
  // The build settings (scripts/build-settings.mjs), which also key the cached build.
  define: constants,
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
