// Builds the models fixture page (the page's real views in a small root) and opens it with the fake
// model shell; screenshots go to test-results/models.
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import type { Browser, Page } from "playwright-core";
import { build } from "vite";
import type { FakeModelShell, FakeModelSeed } from "../test/fakeModelShell";
import { RESULTS, installFakeShell, launchBrowser, servePage, type PageServer } from "./harness";

export const FIXTURE_API_BASE = "http://127.0.0.1:9/api/v1";
export const SHOTS = join(RESULTS, "models");
const OUT = join(RESULTS, "models-fixture");
const MODEL_SHELL = readFileSync(fileURLToPath(new URL("../test/fakeModelShell.js", import.meta.url)), "utf8");

export interface Fixture {
  server: PageServer;
  browser: Browser;
  close(): Promise<void>;
}

export async function startFixture(outName: string): Promise<Fixture> {
  const out = `${OUT}-${outName}`;
  rmSync(out, { recursive: true, force: true });
  mkdirSync(SHOTS, { recursive: true });
  await build({
    configFile: false,
    logLevel: "error",
    root: fileURLToPath(new URL("./models-fixture", import.meta.url)),
    base: "/",
    plugins: [tailwindcss()],
    publicDir: false,
    define: {
      __KESTRO_PLATFORM_API_BASE__: JSON.stringify(FIXTURE_API_BASE),
      __KESTRO_RELEASE_BASE__: JSON.stringify("http://127.0.0.1:9"),
    },
    build: { outDir: out, emptyOutDir: true },
  });
  const server = await servePage(out);
  const browser = await launchBrowser();
  return {
    server,
    browser,
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}

export interface OpenOptions {
  view?: "models" | "agents";
  width?: number;
  // Commands held back from the first call on.
  hold?: string[];
}

export async function openFixture(fixture: Fixture, seed: FakeModelSeed, options: OpenOptions = {}): Promise<Page> {
  const context = await fixture.browser.newContext({ viewport: { width: options.width ?? 960, height: 720 } });
  const page = await context.newPage();
  page.on("pageerror", (error) => console.error("page error:", error.message));
  await installFakeShell(page, {});
  const holds = (options.hold ?? []).map((cmd) => `shell.hold(${JSON.stringify(cmd)});`).join("");
  await page.addInitScript(
    `${MODEL_SHELL}\nvar shell = __kestroInstallFakeModelShell(${JSON.stringify(seed)});${holds}`,
  );
  await page.goto(`${fixture.server.origin}/?view=${options.view ?? "models"}`, { waitUntil: "load" });
  return page;
}

type Control = "hold" | "release" | "unhold" | "fail" | "pass" | "waiting";

// Calls one of the fake model shell's controls inside the page.
export function fake(page: Page, control: Control, ...args: unknown[]): Promise<unknown> {
  return page.evaluate(
    ([control, args]) => ((globalThis as any).__fakeModels as Record<string, (...a: unknown[]) => unknown>)[control](...args),
    [control, args] as const,
  );
}

export function fakeState(page: Page): Promise<FakeModelShell["state"]> {
  return page.evaluate(() => JSON.parse(JSON.stringify((globalThis as any).__fakeModels.state)));
}

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export function calls(page: Page, ...names: string[]): Promise<Call[]> {
  return page.evaluate(
    (names) =>
      ((globalThis as any).__fakeBridge.calls as Call[]).filter((call) => names.length === 0 || names.includes(call.cmd)),
    names,
  );
}

export async function shot(page: Page, name: string): Promise<void> {
  await page.evaluate(() => document.fonts.ready);
  writeFileSync(join(SHOTS, `${name}.png`), await page.screenshot());
}

export async function settleAnimations(page: Page): Promise<void> {
  await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))));
}
