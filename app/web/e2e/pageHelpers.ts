// Opening the built page with a fake shell, talking to that shell and saving screenshots.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import type { FakeEntry, FakeScript } from "../test/fakeBridge";
import { afterAll, beforeAll } from "vitest";
import { installFakeShell, launchBrowser, RESULTS, servePage, type PageServer } from "./harness";

export const T0 = Date.UTC(2025, 0, 6, 1, 0, 0);

export interface OpenOptions {
  width?: number;
  height?: number;
  // Installs the page clock at T0; it runs on by itself until a test moves it.
  clock?: boolean;
}

export async function openPage(browser: Browser, origin: string, script: FakeScript, options: OpenOptions = {}) {
  const context = await browser.newContext({
    viewport: { width: options.width ?? 960, height: options.height ?? 640 },
    locale: "zh-CN",
    timezoneId: "Asia/Shanghai",
  });
  const page = await context.newPage();
  if (options.clock) await page.clock.install({ time: T0 });
  await installFakeShell(page, script);
  await page.goto(origin + "/", { waitUntil: "load" });
  return page;
}

export function calls(page: Page): Promise<{ cmd: string; args: Record<string, unknown> }[]> {
  return page.evaluate(() => (globalThis as any).__fakeBridge.calls.filter((c: any) => c.cmd !== "write_app_log"));
}

export async function count(page: Page, cmd: string): Promise<number> {
  return page.evaluate((cmd) => (globalThis as any).__fakeBridge.count(cmd), cmd);
}

export function logs(page: Page): Promise<string[]> {
  return page.evaluate(() =>
    (globalThis as any).__fakeBridge.calls
      .filter((c: any) => c.cmd === "write_app_log")
      .map((c: any) => c.args.request.message),
  );
}

export async function answer(page: Page, cmd: string, entry: FakeEntry): Promise<void> {
  await page.evaluate(([cmd, entry]) => (globalThis as any).__fakeBridge.answer(cmd, entry), [cmd, entry] as const);
}

export async function emit(page: Page, event: string, payload: unknown): Promise<void> {
  await page.evaluate(([event, payload]) => (globalThis as any).__fakeBridge.emit(event, payload), [event, payload]);
}

export async function shot(page: Page, name: string): Promise<Buffer> {
  await page.evaluate(() => document.fonts.ready);
  const png = await page.screenshot();
  writeFileSync(join(RESULTS, `${name}.png`), png);
  return png;
}

export interface Session {
  server: PageServer;
  browser: Browser;
}

// One page server and one browser for a test file.
export function browserSession(): Session {
  const session = {} as Session;
  beforeAll(async () => {
    session.server = await servePage();
    session.browser = await launchBrowser();
    mkdirSync(RESULTS, { recursive: true });
  });
  afterAll(async () => {
    await session.browser?.close();
    await session.server?.close();
  });
  return session;
}
