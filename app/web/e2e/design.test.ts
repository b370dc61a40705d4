import { rmSync } from "node:fs";
import { join } from "node:path";
import tailwindcss from "@tailwindcss/vite";
import type { Browser, Page } from "playwright-core";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { RESULTS, launchBrowser, servePage, type PageServer } from "./harness";

const OUT = join(RESULTS, "gallery");
let server: PageServer;
let browser: Browser;
let page: Page;

beforeAll(async () => {
  rmSync(OUT, { recursive: true, force: true });
  await build({
    configFile: false,
    logLevel: "error",
    root: new URL("./gallery", import.meta.url).pathname,
    base: "/",
    plugins: [tailwindcss()],
    publicDir: false,
    build: { outDir: OUT, emptyOutDir: true },
  });
  server = await servePage(OUT);
  browser = await launchBrowser();
  page = await (await browser.newContext({ viewport: { width: 960, height: 900 } })).newPage();
  await page.goto(server.origin + "/");
  await page.getByTestId("surface").waitFor();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

async function styleOf(testId: string, properties: string[]) {
  return page.getByTestId(testId).evaluate((element, properties) => {
    const style = getComputedStyle(element);
    return Object.fromEntries(properties.map((p) => [p, style.getPropertyValue(p)]));
  }, properties);
}

describe("design system in the browser", () => {
  it("sizes buttons by their size option, and a caller's weight replaces the button's", async () => {
    const props = ["height", "border-top-left-radius", "font-size", "line-height", "font-weight", "padding-left"];
    expect(await styleOf("button-default", [...props, "background-color", "color"])).toEqual({
      height: "36px",
      "border-top-left-radius": "8px",
      "font-size": "13px",
      "line-height": "20px",
      "font-weight": "500",
      "padding-left": "16px",
      "background-color": "rgb(60, 131, 246)",
      color: "rgb(255, 255, 255)",
    });
    expect(await styleOf("button-sm", props)).toEqual({
      height: "32px",
      "border-top-left-radius": "6px",
      "font-size": "12px",
      "line-height": "16px",
      "font-weight": "500",
      "padding-left": "12px",
    });
    expect(await styleOf("button-lg", ["height", "font-size", "padding-left"])).toEqual({
      height: "40px",
      "font-size": "14px",
      "padding-left": "24px",
    });
    expect(await styleOf("button-regular", ["font-weight", "color", "border-top-color"])).toEqual({
      "font-weight": "400",
      color: "rgb(102, 102, 102)",
      "border-top-color": "rgb(229, 231, 235)",
    });
  });

  it("shows a disabled button at half opacity, inert", async () => {
    expect(await styleOf("button-disabled", ["opacity", "pointer-events"])).toEqual({
      opacity: "0.5",
      "pointer-events": "none",
    });
  });

  it("keeps the type class's line height, truncates on one line, and draws tones", async () => {
    expect(await styleOf("text-leading", ["font-size", "line-height"])).toEqual({
      "font-size": "13px",
      "line-height": "20px",
    });
    expect(await styleOf("text-truncate", ["white-space", "text-overflow", "overflow-x"])).toEqual({
      "white-space": "nowrap",
      "text-overflow": "ellipsis",
      "overflow-x": "hidden",
    });
    const truncated = await page.getByTestId("text-truncate").evaluate((e) => e.scrollWidth > e.clientWidth);
    expect(truncated).toBe(true);
    const stat = await styleOf("text-stat", ["font-size", "line-height", "font-weight", "color", "font-family"]);
    expect(stat).toMatchObject({ "font-size": "28px", "line-height": "28px", "font-weight": "600" });
    expect(stat.color).toBe("rgb(21, 132, 62)");
    expect(stat["font-family"]).toMatch(/^"Geist Mono"/);
    expect(await styleOf("notice-danger", ["color", "align-items", "column-gap"])).toEqual({
      color: "rgb(184, 30, 30)",
      "align-items": "flex-start",
      "column-gap": "8px",
    });
    expect((await styleOf("surface", ["box-shadow"]))["box-shadow"]).toMatch(/rgba\(15, 23, 42, 0\.08\) 0px 8px 24px 0px$/);
    expect(await styleOf("surface", ["padding", "border-top-left-radius", "background-color"])).toEqual(
      {
        padding: "16px 20px",
        "border-top-left-radius": "12px",
        "background-color": "rgb(246, 247, 249)",
      },
    );
  });

  it("binds a field's label to its input and rings the input on keyboard focus", async () => {
    const input = page.locator("#name-input");
    expect(await input.evaluate((e) => getComputedStyle(e).height)).toBe("40px");
    await page.getByText("名称", { exact: true }).click();
    expect(await input.evaluate((e) => e === document.activeElement)).toBe(true);
    await page.getByTestId("button-regular").focus();
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Shift+Tab");
    expect(await input.evaluate((e) => e === document.activeElement)).toBe(true);
    expect(await input.evaluate((e) => getComputedStyle(e).boxShadow)).toContain("rgb(60, 131, 246)");
  });

  it("opens a long select list at most 20rem high, with scroll buttons, and chooses an option", async () => {
    const trigger = page.getByTestId("select-trigger");
    expect(await trigger.textContent()).toBe("请选择");
    await trigger.click();
    const content = page.getByTestId("select-content");
    await content.waitFor();
    // Wait out the opening motion (it grows from 95%).
    await content.evaluate((e) => Promise.all(e.getAnimations().map((a) => a.finished)));
    const box = (await content.boundingBox())!;
    const triggerBox = (await trigger.boundingBox())!;
    expect(box.height).toBeLessThanOrEqual(320);
    expect(box.width).toBeGreaterThanOrEqual(triggerBox.width);
    expect(box.y).toBeGreaterThan(triggerBox.y);
    // The list scrolls: the scroll-down button shows at its end.
    const viewport = content.locator("[data-radix-select-viewport]");
    expect(await viewport.evaluate((e) => e.scrollHeight > e.clientHeight)).toBe(true);
    expect(await content.locator(":scope > [aria-hidden] svg").count()).toBe(1);
    await page.getByRole("option", { name: "选项 3", exact: true }).click();
    await expect.poll(() => trigger.textContent()).toBe("选项 3");
  });
});
