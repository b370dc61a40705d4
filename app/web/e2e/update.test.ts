import { describe, expect, it } from "vitest";
import { signedInShell, signedOutShell } from "../test/shellScripts";
import { hex, pixels } from "./harness";
import { browserSession, calls, emit, openPage, shot } from "./pageHelpers";

const session = browserSession();
const ok = (value: unknown = null) => ({ ok: true, value });

const unsupported = {
  "plugin:updater|check": ok({ rid: 1, version: "1.3.0" }),
  is_in_app_update_supported: ok(false),
  get_minimum_version_policy: ok({ version: "1.2.0", download_page: "https://example.test/download" }),
  open_external_url: ok(),
};

describe("unsupported-version prompt", () => {
  it("lies over the sign-in screen; 前往下载 hides it and opens the download page until the window opens again", async () => {
    const page = await openPage(session.browser, session.server.origin, signedOutShell(unsupported));
    const dialog = page.getByRole("alertdialog");
    await dialog.waitFor();
    expect(await dialog.getByText("当前版本已不可用", { exact: true }).count()).toBe(1);
    expect(await dialog.getByText("请下载安装最新版岚序助手后继续使用。", { exact: true }).count()).toBe(1);
    await page.getByRole("heading", { name: "登录岚序助手" }).waitFor();
    const png = await shot(page, "update-prompt-signin");

    // The layer darkens what lies behind it; the dialog itself is white.
    const box = (await dialog.boundingBox())!;
    expect(box.width).toBe(448);
    const [layer, inside] = await pixels(page, png, [
      { x: 5, y: 5 },
      { x: Math.round(box.x) + 6, y: Math.round(box.y + box.height) - 6 },
    ]);
    expect(layer.r).toBeLessThan(220);
    expect(hex(inside)).toBe("#ffffff");

    // Neither a press on the layer nor a key closes it.
    await page.mouse.click(5, 5);
    await page.keyboard.press("Escape");
    expect(await dialog.count()).toBe(1);
    // The sign-in screen below cannot be reached: the layer takes the press.
    const behind = (await page.getByRole("button", { name: "打开浏览器登录" }).boundingBox())!;
    const hit = await page.evaluate(
      ({ x, y }) => document.elementFromPoint(x, y)?.tagName,
      { x: behind.x + 4, y: behind.y + 4 },
    );
    expect(hit).not.toBe("BUTTON");

    await page.getByRole("button", { name: "前往下载" }).click();
    expect(await dialog.count()).toBe(0);
    const opened = (await calls(page)).filter((c) => c.cmd === "open_external_url");
    expect(opened.map((c) => c.args)).toEqual([{ url: "https://example.test/download" }]);

    await emit(page, "main-window-hidden", {});
    await page.waitForTimeout(100);
    expect(await dialog.count()).toBe(0);
    await emit(page, "main-window-opened", {});
    await dialog.waitFor();
    await page.context().close();
  });

  it("holds the keyboard: focus moves into it and neither Tab nor Enter reaches the page behind", async () => {
    const page = await openPage(session.browser, session.server.origin, signedOutShell(unsupported));
    await page.getByRole("heading", { name: "登录岚序助手" }).waitFor();
    const dialog = page.getByRole("alertdialog");
    await dialog.waitFor();
    const focusInDialog = () =>
      page.evaluate(() => document.querySelector('[role="alertdialog"]')!.contains(document.activeElement));
    // Past the prompt's last control the focus may leave the document, but never for the page behind.
    const focusBehind = () =>
      page.evaluate(
        () =>
          document.activeElement !== document.body &&
          !document.querySelector('[role="alertdialog"]')!.contains(document.activeElement),
      );
    await expect.poll(focusInDialog).toBe(true);
    for (const key of ["Tab", "Tab", "Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab", "Tab"]) {
      await page.keyboard.press(key);
      expect(await focusBehind()).toBe(false);
      if (!(await focusInDialog())) await page.keyboard.press("Enter");
    }
    expect((await calls(page)).filter((c) => c.cmd === "begin_auth_flow")).toEqual([]);
    await page.getByRole("button", { name: "前往下载" }).click();
    await dialog.waitFor({ state: "detached" });
    // With the prompt gone the page takes the keyboard again.
    await page.getByRole("button", { name: "打开浏览器登录" }).focus();
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("打开浏览器登录");
    await page.context().close();
  });

  it("lies over the dashboard too", async () => {
    const page = await openPage(session.browser, session.server.origin, signedInShell(unsupported));
    await page.getByRole("heading", { name: "状态" }).waitFor();
    await page.getByRole("alertdialog").waitFor();
    await shot(page, "update-prompt-dashboard");
    await page.context().close();
  });
});
