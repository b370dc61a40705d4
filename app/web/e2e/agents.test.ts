import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { CATALOG, modelConfig } from "../test/modelFixtures";
import { calls, fake, fakeState, openFixture, shot, startFixture, type Fixture } from "./modelsFixture";

let fixture: Fixture;

beforeAll(async () => {
  fixture = await startFixture("agents");
});

afterAll(async () => {
  await fixture?.close();
});

const main = modelConfig("main", { name: "主力", is_default: true });
const spare = modelConfig("spare", { name: "备用" });
const twin = modelConfig("twin", { name: "备用" });
const AGENTS = [
  { id: "ag-1", name: "写作助手" },
  { id: "ag-2", name: "审校助手" },
  { id: "ag-3", name: "翻译助手" },
];
const SEED = {
  catalog: CATALOG,
  configs: [main, spare],
  agents: AGENTS,
  // ag-3 points at a configuration the page does not list.
  assignments: { "ag-2": "spare", "ag-3": "gone" },
};

const trigger = (page: Page, agent: string) => page.getByRole("combobox", { name: agent, exact: true });

async function choose(page: Page, agent: string, option: string, nth = 0) {
  await trigger(page, agent).click();
  await page.getByRole("option", { name: option, exact: true }).nth(nth).click();
  await page.locator(".app-select-content").waitFor({ state: "detached" });
}

async function choices(page: Page) {
  return page.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>("li button[role=combobox]")].map((b) => ({
      agent: b.getAttribute("aria-label"),
      shown: b.textContent,
      mono: getComputedStyle(b).fontFamily.startsWith('"Geist Mono"'),
      color: getComputedStyle(b).color,
    })),
  );
}

const SECONDARY = "rgb(102, 102, 102)";
const PRIMARY = "rgb(26, 26, 26)";

describe("agents view", () => {
  it("shows five pulsing rows while loading, then each agent's choice", async () => {
    const page = await openFixture(fixture, SEED, { view: "agents", hold: ["list_agents"] });
    const rows = page.locator("[data-placeholder-row]");
    await expect.poll(() => rows.count()).toBe(5);
    const pulsing = await rows.first().locator("div").first().evaluate((e) => getComputedStyle(e).animationName);
    expect(pulsing).toBe("pulse");
    await page.getByRole("button", { name: "管理 Agents" }).waitFor();
    await shot(page, "agents-loading");

    await fake(page, "release", "list_agents");
    await trigger(page, "写作助手").waitFor();
    expect(await calls(page, "list_agents")).toEqual([
      { cmd: "list_agents", args: { apiBaseUrl: "http://127.0.0.1:9/api/v1" } },
    ]);
    expect(await choices(page)).toEqual([
      { agent: "写作助手", shown: "跟随默认模型", mono: false, color: SECONDARY },
      { agent: "审校助手", shown: "备用", mono: true, color: PRIMARY },
      { agent: "翻译助手", shown: "跟随默认模型", mono: false, color: SECONDARY },
    ]);
    await trigger(page, "写作助手").click();
    expect(await page.getByRole("option").allTextContents()).toEqual(["跟随默认模型", "主力", "备用"]);
    await shot(page, "agents-options");
    await page.keyboard.press("Escape");
    await page.locator(".app-select-content").waitFor({ state: "detached" });
    await shot(page, "agents-list");
    await page.context().close();
  });

  it("shows a choice at once, and sends only the agent id to follow the default", async () => {
    const page = await openFixture(fixture, SEED, { view: "agents" });
    await trigger(page, "写作助手").waitFor();
    await fake(page, "hold", "save_agent_model_assignment");
    await choose(page, "写作助手", "主力");
    // Optimistic: shown before the shell has answered.
    expect(await trigger(page, "写作助手").textContent()).toBe("主力");
    expect(await fake(page, "waiting", "save_agent_model_assignment")).toBe(1);
    await fake(page, "unhold", "save_agent_model_assignment");
    await choose(page, "审校助手", "跟随默认模型");
    await expect.poll(() => calls(page, "save_agent_model_assignment")).toEqual([
      { cmd: "save_agent_model_assignment", args: { agentId: "ag-1", modelId: "main" } },
      { cmd: "save_agent_model_assignment", args: { agentId: "ag-2" } },
    ]);
    expect((await fakeState(page)).assignments).toEqual({ "ag-1": "main", "ag-3": "gone" });
    // The page does not read the assignments again after a save.
    expect(await calls(page, "list_agent_model_assignments")).toHaveLength(1);
    await page.context().close();
  });

  it("rolls back a failed save to the choices before it, and the next showing reloads the shell's", async () => {
    const page = await openFixture(fixture, SEED, { view: "agents" });
    await trigger(page, "写作助手").waitFor();
    await fake(page, "hold", "save_agent_model_assignment");
    await choose(page, "写作助手", "备用");
    await choose(page, "审校助手", "主力");
    expect((await choices(page)).map((c) => c.shown)).toEqual(["备用", "主力", "跟随默认模型"]);
    // The first save fails while the second is still out; the second is stored.
    await fake(page, "fail", "save_agent_model_assignment", "写入 agent_models.json 失败");
    await fake(page, "release", "save_agent_model_assignment");
    await page.getByText("保存 Agent 模型分配失败").waitFor();
    expect(await page.getByText("agent_models.json").count()).toBe(0);
    expect(await trigger(page, "写作助手").count()).toBe(0);
    await page.getByRole("button", { name: "管理 Agents" }).waitFor();
    await shot(page, "agents-save-failed");
    await fake(page, "pass", "save_agent_model_assignment");
    await fake(page, "release", "save_agent_model_assignment");
    await expect.poll(async () => (await fakeState(page)).assignments).toEqual({ "ag-2": "main", "ag-3": "gone" });
    // Still the error: a later success does not bring the list back.
    expect(await page.getByText("保存 Agent 模型分配失败").count()).toBe(1);

    await page.getByTestId("tab-none").click();
    await page.getByTestId("tab-agents").click();
    await trigger(page, "写作助手").waitFor();
    expect((await choices(page)).map((c) => c.shown)).toEqual(["跟随默认模型", "主力", "跟随默认模型"]);
    await page.context().close();
  });

  it("tells two configurations of the same name apart by their order", async () => {
    const page = await openFixture(fixture, { ...SEED, configs: [main, spare, twin] }, { view: "agents" });
    await trigger(page, "写作助手").waitFor();
    await choose(page, "写作助手", "备用", 1);
    await expect.poll(() => calls(page, "save_agent_model_assignment")).toEqual([
      { cmd: "save_agent_model_assignment", args: { agentId: "ag-1", modelId: "twin" } },
    ]);
    await page.context().close();
  });

  it.each([
    ["a failed load", { ...SEED }, "list_agent_model_assignments", "获取 Agent 列表失败", "agents-load-failed"],
    ["no agents", { ...SEED, agents: [] }, null, "当前没有可配置的 Agents。", "agents-empty"],
  ])("shows %s in a message panel, with the button to the platform", async (_, seed, failing, text, name) => {
    const loads = ["list_agents", "list_agent_model_assignments"];
    const page = await openFixture(fixture, seed, { view: "agents", hold: loads });
    if (failing) await fake(page, "fail", failing, "未登录");
    for (const cmd of loads) await fake(page, "unhold", cmd);
    await page.getByText(text, { exact: true }).waitFor();
    expect(await page.getByText("未登录").count()).toBe(0);
    await shot(page, name);
    await page.getByRole("button", { name: "管理 Agents" }).click();
    await expect.poll(() => calls(page, "open_external_url")).toEqual([
      { cmd: "open_external_url", args: { url: "http://127.0.0.1:9/my-agents" } },
    ]);
    await page.context().close();
  });

  it("drops answers that arrive after the view has gone", async () => {
    const page = await openFixture(fixture, SEED, { view: "agents", hold: ["list_agents"] });
    await page.locator("[data-placeholder-row]").first().waitFor();
    await page.getByTestId("tab-none").click();
    await fake(page, "release", "list_agents");
    await page.getByTestId("tab-agents").click();
    // The new showing loads again and shows its own answer.
    await fake(page, "release", "list_agents");
    await trigger(page, "写作助手").waitFor();
    expect(await calls(page, "list_agents")).toHaveLength(2);
    await page.context().close();
  });
});
