import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { RESULTS, hex, installFakeShell, pixels } from "./harness";
import { browserSession } from "./pageHelpers";

const session = browserSession();

// Start-up waits for the device id, so the loading view stays.
const SHELL = {
  "plugin:app|version": { ok: true, value: "1.1.0" },
  "plugin:window|set_title": { ok: true, value: null },
  "plugin:window|is_visible": { ok: true, value: true },
  "plugin:updater|check": { hold: true as const },
  write_app_log: { ok: true, value: null },
  get_or_create_device_id: { hold: true as const },
};

describe("the built page", () => {
  it("renders nothing and sends nothing outside the shell", async () => {
    const context = await session.browser.newContext();
    const page = await context.newPage();
    const errors: string[] = [];
    page.on("pageerror", (error) => errors.push(error.message));
    const before = session.server.requests.length;
    await page.goto(session.server.origin + "/", { waitUntil: "load" });
    await page.waitForTimeout(300);

    expect(errors).toEqual(["岚序助手只能在 Kestro Desktop 环境中运行"]);
    expect(await page.locator("#app").innerHTML()).toBe("");
    // Only the document and its two files: the page makes no request of its own (the favicon is the browser's).
    const requested = session.server.requests.slice(before).filter((path) => path !== "/favicon.ico");
    expect(requested).toHaveLength(3);
    expect(requested[0]).toBe("/");
    expect(requested.slice(1)).toEqual(
      expect.arrayContaining([
        expect.stringMatching(/^\/assets\/index-[\w-]{8}\.css$/),
        expect.stringMatching(/^\/assets\/index-[\w-]{8}\.js$/),
      ]),
    );
    await context.close();
  });

  it.each(["light", "dark"] as const)(
    "shows the loading view inside the shell and sets the window title (%s system appearance)",
    async (colorScheme) => {
      const context = await session.browser.newContext({ viewport: { width: 960, height: 640 }, colorScheme });
      const page = await context.newPage();
      await installFakeShell(page, SHELL);
      await page.goto(session.server.origin + "/", { waitUntil: "load" });

      const box = page.getByText("正在载入岚序助手…", { exact: true });
      await box.waitFor();
      const sent = (): Promise<[string, unknown][]> =>
        page.evaluate(() => (globalThis as any).__fakeBridge.calls.map((c: any) => [c.cmd, c.args]));
      // Start-up's first questions go out together, before anything else (before the first render's
      // subscriptions); the title follows the version.
      await expect.poll(async () => (await sent()).slice(0, 3)).toEqual([
        ["plugin:app|version", {}],
        ["plugin:window|is_visible", { label: "main" }],
        ["get_or_create_device_id", {}],
      ]);
      await expect
        .poll(async () => (await sent()).filter(([cmd]) => cmd === "plugin:window|set_title"))
        .toEqual([["plugin:window|set_title", { label: "main", value: "岚序助手 v1.1.0" }]]);

      // Let the fonts settle before the picture.
      await page.evaluate(() => document.fonts.ready);
      const png = await page.screenshot();
      writeFileSync(join(RESULTS, `loading-${colorScheme}.png`), png);

      const rect = (await box.boundingBox())!;
      expect(rect.width).toBeGreaterThan(100);
      // Centred both ways.
      expect(Math.abs(rect.x + rect.width / 2 - 480)).toBeLessThanOrEqual(1);
      expect(Math.abs(rect.y + rect.height / 2 - 320)).toBeLessThanOrEqual(1);

      const [corner, edge, inside] = await pixels(page, png, [
        { x: 5, y: 5 },
        { x: Math.round(rect.x) - 20, y: Math.round(rect.y + rect.height / 2) },
        { x: Math.round(rect.x) + 6, y: Math.round(rect.y) + 6 },
      ]);
      expect(hex(corner)).toBe("#f9fafb");
      expect(hex(edge)).toBe("#f9fafb");
      expect(hex(inside)).toBe("#ffffff");

      // The text itself is drawn: dark pixels along the box's middle line.
      const line = await pixels(
        page,
        png,
        Array.from({ length: Math.floor(rect.width) - 48 }, (_, i) => ({
          x: Math.round(rect.x) + 24 + i,
          y: Math.round(rect.y + rect.height / 2),
        })),
      );
      expect(line.filter((p) => p.r < 160).length).toBeGreaterThan(20);

      const style = await box.evaluate((element) => {
        const s = getComputedStyle(element);
        return { color: s.color, fontSize: s.fontSize, radius: s.borderTopLeftRadius, padding: s.padding };
      });
      expect(style).toEqual({ color: "rgb(102, 102, 102)", fontSize: "14px", radius: "12px", padding: "20px 24px" });
      await context.close();
    },
  );
});
