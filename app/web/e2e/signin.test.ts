import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { authRecord, signedOutShell } from "../test/shellScripts";
import { hex, pixels } from "./harness";
import { answer, browserSession, calls, count, emit, logs, openPage, shot, T0 } from "./pageHelpers";

const session = browserSession();

const ok = (value: unknown = null) => ({ ok: true, value });
const fail = (value: unknown) => ({ ok: false, value });
const pending = { device_id: "device-1", state: "s", redirect_uri: "kestro-assistant://auth", code_verifier: "v", created_at: T0 };

const heading = (page: Page, name: string) => page.getByRole("heading", { name, exact: true });
const button = (page: Page, name: string) => page.getByRole("button", { name, exact: true });

describe("sign-in screen", () => {
  it("ready look: title, hint and an enabled open-browser button", async () => {
    const page = await openPage(session.browser, session.server.origin, signedOutShell());
    await heading(page, "登录岚序助手").waitFor();
    await page.getByText("请打开浏览器登录", { exact: true }).waitFor();
    expect(await button(page, "打开浏览器登录").isEnabled()).toBe(true);
    expect(await page.locator("[data-look]").getAttribute("data-look")).toBe("ready");
    const png = await shot(page, "signin-ready");

    const title = (await heading(page, "登录岚序助手").boundingBox())!;
    expect(Math.abs(title.x + title.width / 2 - 480)).toBeLessThanOrEqual(1);
    const [corner] = await pixels(page, png, [{ x: 5, y: 5 }]);
    expect(hex(corner)).toBe("#ffffff");
    // The title is drawn (CJK glyphs present): dark pixels along its middle line.
    const line = await pixels(
      page,
      png,
      Array.from({ length: Math.floor(title.width) }, (_, i) => ({ x: Math.round(title.x) + i, y: Math.round(title.y + title.height / 2) })),
    );
    expect(line.filter((p) => p.r < 120).length).toBeGreaterThan(10);
    await page.context().close();
  });

  it("waiting look after the button, then the failed look with 重新登录 when beginning fails", async () => {
    const page = await openPage(session.browser, session.server.origin, signedOutShell({ begin_auth_flow: ok(pending) }), { clock: true });
    await button(page, "打开浏览器登录").click();
    await page.getByText("请在浏览器中完成登录", { exact: true }).waitFor();
    expect(await button(page, "重试").isEnabled()).toBe(true);
    await shot(page, "signin-waiting");
    expect((await calls(page)).find((c) => c.cmd === "begin_auth_flow")?.args).toMatchObject({
      callbackUrl: "kestro-assistant://auth",
    });

    // A failed new start while the old pending sign-in is still known.
    await answer(page, "begin_auth_flow", fail("no browser"));
    await button(page, "重试").click();
    await page.getByText("登录失败，请重试", { exact: true }).waitFor();
    expect(await button(page, "打开浏览器登录").isEnabled()).toBe(true);
    await button(page, "重新登录").waitFor();
    await shot(page, "signin-failed");
    expect(await logs(page)).toContain("[Auth] begin auth flow failed: no browser");

    await button(page, "重新登录").click();
    await page.getByText("请打开浏览器登录", { exact: true }).waitFor();
    expect(await button(page, "重新登录").count()).toBe(0);
    await page.context().close();
  });

  it("a device failure shows the failed message in the ready look's place", async () => {
    const page = await openPage(session.browser, session.server.origin, signedOutShell({ get_or_create_device_id: fail("disk") }));
    await page.getByText("登录失败，请重试", { exact: true }).waitFor();
    expect(await page.locator("[data-look]").getAttribute("data-look")).toBe("failed");
    expect(await button(page, "打开浏览器登录").isEnabled()).toBe(true);
    expect(await button(page, "重新登录").count()).toBe(0);
    await page.context().close();
  });
});

describe("sign-in roads", () => {
  it("by polling: the pending callback is consumed every 2 s until the shell has the sign-in", async () => {
    const page = await openPage(session.browser, session.server.origin, signedOutShell({ begin_auth_flow: ok(pending) }), { clock: true });
    await button(page, "打开浏览器登录").click();
    await page.getByText("请在浏览器中完成登录", { exact: true }).waitFor();
    const before = await count(page, "consume_pending_auth_callback");
    await page.clock.runFor(2_000);
    await expect.poll(() => count(page, "consume_pending_auth_callback")).toBe(before + 1);

    await answer(page, "consume_pending_auth_callback", ok(authRecord()));
    await page.clock.runFor(2_000);
    await heading(page, "配置默认模型").waitFor();
    await shot(page, "first-model-after-sign-in");
    expect(await logs(page)).toContain("auth.login.success | user_id=u-1 | username=alice | source=polling | switched=false");
    await page.context().close();
  });

  it("by deep link: only a sign-in callback is consumed", async () => {
    const page = await openPage(session.browser, session.server.origin, signedOutShell({ begin_auth_flow: ok(pending) }), { clock: true });
    await button(page, "打开浏览器登录").click();
    await page.getByText("请在浏览器中完成登录", { exact: true }).waitFor();
    await emit(page, "deep-link-received", "kestro-assistant://settings");
    await answer(page, "consume_auth_callback", ok(authRecord()));
    await emit(page, "deep-link-received", "kestro-assistant://auth?code=c&state=s");
    await heading(page, "配置默认模型").waitFor();
    const consumed = (await calls(page)).filter((c) => c.cmd === "consume_auth_callback");
    expect(consumed.map((c) => c.args.callbackUrl)).toEqual(["kestro-assistant://auth?code=c&state=s"]);
    await page.context().close();
  });

  it("expires 300 s after the pending sign-in was created", async () => {
    const page = await openPage(session.browser, session.server.origin, signedOutShell({ begin_auth_flow: ok(pending) }), { clock: true });
    await button(page, "打开浏览器登录").click();
    await page.getByText("请在浏览器中完成登录", { exact: true }).waitFor();
    await page.clock.runFor(296_000);
    expect(await page.getByText("请在浏览器中完成登录", { exact: true }).count()).toBe(1);
    await page.clock.runFor(4_000);
    await page.getByText("登录失败，请重试", { exact: true }).waitFor();
    // The expired sign-in is forgotten, so there is nothing to drop.
    expect(await button(page, "重新登录").count()).toBe(0);
    expect(await count(page, "clear_pending_auth_callback_url")).toBeGreaterThan(0);
    await shot(page, "signin-expired");
    await page.context().close();
  });
});
