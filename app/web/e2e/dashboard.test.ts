import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { authRecord, signedInShell } from "../test/shellScripts";
import { STATUS_CASES } from "../test/statusCases";
import { hex, pixels } from "./harness";
import { answer, browserSession, count, emit, logs, openPage, shot, T0 } from "./pageHelpers";

const session = browserSession();
const ok = (value: unknown = null) => ({ ok: true, value });

const STATS = { today_invites: 3, today_answers: 2, total_invites: 41, total_answers: 37, draft_count: 5 };
const catalog = {
  version: 1,
  updated_at: "",
  providers: [{ id: "openai", name: "OpenAI", api_type: "openai_completions", base_url: "", models: [] }],
};

function dashboardShell(overrides = {}) {
  return signedInShell({
    get_assistant_overview: ok({ ...STATS, last_success_at: new Date(T0 - 3_600_000).toISOString() }),
    get_provider_catalog: ok(catalog),
    ...overrides,
  });
}

const button = (page: Page, name: string) => page.getByRole("button", { name, exact: true });
const statValue = (page: Page, label: string) => page.locator(`[data-stat="${label}"] p`).first().textContent();
const statusLabel = (page: Page) => page.locator('[data-testid="status-card"] [data-tone] + span').textContent();

describe("dashboard", () => {
  it.each([
    ["wide", 960],
    ["narrow", 600],
  ] as const)("%s layout: sidebar, overview with status and statistics", async (name, width) => {
    const page = await openPage(session.browser, session.server.origin, dashboardShell(), { width, clock: true });
    await page.getByText("正在运行").or(page.getByText("已停止")).first().waitFor();
    await expect.poll(() => statValue(page, "累计回答")).toBe("37");
    expect(await statValue(page, "今日邀请")).toBe("3");
    expect(await statValue(page, "草稿")).toBe("5");
    await page.getByText("OpenAI / gpt", { exact: true }).waitFor();
    // 08:00 in Shanghai, an hour before the page clock's start.
    await page.getByText("今天 08:00", { exact: true }).waitFor();
    const png = await shot(page, `dashboard-${name}`);

    const sidebar = (await page.locator("aside").boundingBox())!;
    const main = (await page.locator("main").boundingBox())!;
    if (width >= 768) {
      expect(sidebar.width).toBe(200);
      expect(main.x).toBe(200);
      // The user menu sits at the bottom of the sidebar.
      const menu = (await button(page, "A alice").boundingBox())!;
      expect(menu.y + menu.height).toBeGreaterThan(640 - 20);
    } else {
      expect(sidebar.width).toBe(width);
      expect(main.y).toBeGreaterThanOrEqual(sidebar.height);
    }
    const [side] = await pixels(page, png, [{ x: Math.round(sidebar.x) + 2, y: Math.round(sidebar.y + sidebar.height) - 3 }]);
    expect(hex(side)).toBe("#f0f1f4");
    // The place-holder card keeps the second row's cards as wide as the first's.
    const first = (await page.locator('[data-stat="今日邀请"]').boundingBox())!;
    const second = (await page.locator('[data-stat="累计邀请"]').boundingBox())!;
    expect(second.width).toBe(first.width);
    await page.context().close();
  });

  it("shows every status of the invitation flow", async () => {
    const page = await openPage(session.browser, session.server.origin, dashboardShell());
    await expect.poll(() => statusLabel(page)).toBe("已停止");
    for (const [state, label, tone] of STATUS_CASES) {
      await emit(page, "invitation-answer-flow-updated", { metrics: { completed_count: 0 }, items: [], ...state });
      await expect.poll(() => statusLabel(page)).toBe(label);
      expect(await page.locator('[data-testid="status-card"] [data-tone]').getAttribute("data-tone")).toBe(tone);
      if (label === "正在运行") await shot(page, "status-running");
    }
    await page.context().close();
  });

  it("statistics: refreshed every 5 minutes, forced by a new completion, throttled within a minute", async () => {
    const page = await openPage(session.browser, session.server.origin, dashboardShell(), { clock: true });
    await expect.poll(() => statValue(page, "累计回答")).toBe("37");
    expect(await count(page, "get_assistant_overview")).toBe(1);

    await page.clock.runFor(280_000);
    await emit(page, "invitation-answer-flow-updated", { phase: "running", metrics: { completed_count: 1 }, items: [] });
    await expect.poll(() => count(page, "get_assistant_overview")).toBe(2);
    // The 5-minute refresh 20 s later is skipped: a fetch began within the last minute.
    await page.clock.runFor(20_000);
    await page.waitForTimeout(100);
    expect(await count(page, "get_assistant_overview")).toBe(2);
    await page.clock.runFor(300_000);
    await expect.poll(() => count(page, "get_assistant_overview")).toBe(3);

    // Leaving the overview stops the refresh; coming back fetches at once.
    await button(page, "模型").click();
    await page.clock.runFor(600_000);
    expect(await count(page, "get_assistant_overview")).toBe(3);
    await button(page, "概览").click();
    await expect.poll(() => count(page, "get_assistant_overview")).toBe(4);
    await page.context().close();
  });

  it("navigation, user menu, re-authorisation and logout", async () => {
    const pendingAuth = { device_id: "d", state: "s", redirect_uri: "kestro-assistant://auth", code_verifier: "v", created_at: T0 };
    const page = await openPage(session.browser, session.server.origin, dashboardShell({ begin_auth_flow: ok(pendingAuth) }), {
      clock: true,
    });
    await expect.poll(() => count(page, "start_invitation_answer_flow")).toBe(1);
    expect(await count(page, "start_draft_revision_flow")).toBe(1);

    await button(page, "Agents").click();
    expect(await button(page, "Agents").getAttribute("aria-current")).toBe("page");
    await button(page, "A alice").click();
    await page.getByRole("menuitem", { name: "重新授权" }).waitFor();
    await shot(page, "dashboard-user-menu");
    // A press outside closes the menu.
    await page.mouse.click(700, 300);
    expect(await page.getByRole("menu").count()).toBe(0);

    await button(page, "A alice").click();
    await page.getByRole("menuitem", { name: "重新授权" }).click();
    await page.getByText("请在浏览器中完成登录", { exact: true }).waitFor();
    expect(await logs(page)).toContain("auth.reauth.start | user_id=u-1 | username=alice");

    // The same user again: flows stopped (not cleared), and the dashboard comes back on the overview.
    await answer(page, "consume_auth_callback", ok(authRecord()));
    await emit(page, "deep-link-received", "kestro-assistant://auth?code=c");
    await page.getByRole("heading", { name: "状态" }).waitFor();
    expect(await button(page, "概览").getAttribute("aria-current")).toBe("page");
    expect(await count(page, "clear_invitation_answer_flow_state")).toBe(0);
    await expect.poll(() => count(page, "start_invitation_answer_flow")).toBe(2);

    await button(page, "A alice").click();
    await page.getByRole("menuitem", { name: "退出登录" }).click();
    await page.getByText("请打开浏览器登录", { exact: true }).waitFor();
    expect(await count(page, "logout_session")).toBe(1);
    expect(await count(page, "clear_invitation_answer_flow_state")).toBe(1);
    expect(await count(page, "clear_draft_revision_flow_state")).toBe(1);
    // Signed out: the start rule stops both flows.
    await expect.poll(() => count(page, "stop_invitation_answer_flow")).toBeGreaterThanOrEqual(3);
    expect((await logs(page)).at(-1)).toBe("auth.logout.done | user_id=u-1 | username=alice");
    await page.context().close();
  });

  it("without statistics yet the overview shows zeros and 暂无", async () => {
    const page = await openPage(session.browser, session.server.origin, signedInShell({ get_assistant_overview: { hold: true } }));
    await page.getByText("暂无", { exact: true }).waitFor();
    for (const label of ["今日邀请", "今日回答", "草稿", "累计邀请", "累计回答"]) expect(await statValue(page, label)).toBe("0");
    await page.context().close();
  });
});
