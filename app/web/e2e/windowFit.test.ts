// A new user's screens in the main window as it opens (960x640): what must be in view without scrolling.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { modelConfig, signedInShell } from "../test/shellScripts";
import { browserSession, openPage, shot } from "./pageHelpers";

const session = browserSession();
const ok = (value: unknown = null) => ({ ok: true, value });
const WIDTH = 960;
const HEIGHT = 640;

const catalog = {
  version: 1,
  updated_at: "",
  providers: [
    {
      id: "openai",
      name: "OpenAI",
      api_type: "openai_completions",
      base_url: "",
      models: [{ id: "gpt-x", name: "GPT X" }],
    },
  ],
};
const custom = {
  ...modelConfig("m-custom"),
  name: "本地模型",
  provider: "custom",
  base_url: "http://127.0.0.1:11434/v1",
  model: "qwen",
};

const button = (page: Page, name: string) => page.getByRole("button", { name, exact: true });

// Whole inside the window and not covered by anything: a press on its centre reaches it.
async function inView(page: Page, name: string) {
  const target = button(page, name);
  const box = (await target.boundingBox())!;
  const reached = await target.evaluate((element, { x, y }) => {
    const hit = document.elementFromPoint(x, y);
    return hit !== null && element.contains(hit);
  }, { x: box.x + box.width / 2, y: box.y + box.height / 2 });
  return { name, top: box.y >= 0, bottom: box.y + box.height <= HEIGHT, reached };
}

async function chooseProvider(page: Page, name: string) {
  await page.getByLabel("提供商").click();
  await page.getByRole("option", { name, exact: true }).click();
  await page.locator(".app-select-content").waitFor({ state: "detached" });
}

async function firstModel(page: Page) {
  await page.getByRole("heading", { name: "配置默认模型" }).waitFor();
  await expect.poll(() => page.getByLabel("提供商").textContent()).toBe("OpenAI");
  await chooseProvider(page, "自定义");
  // Filled in, so that both actions are enabled (a disabled button lets presses through).
  await page.getByLabel("API 地址").fill("http://127.0.0.1:11434/v1");
  await page.getByLabel("模型名称").fill("qwen");
  await page.getByLabel("API Key").fill("sk-local");
}

async function editInModels(page: Page) {
  await button(page, "模型").click();
  await page.getByText("还没有其他模型配置。").waitFor();
  await shot(page, "window-models");
  await button(page, "编辑").click();
  await page.getByLabel("API 地址").waitFor();
}

const SCREENS = [
  {
    name: "first-model",
    shell: signedInShell({ get_provider_catalog: ok(catalog) }, []),
    open: firstModel,
    actions: ["测试连接", "保存并继续"],
  },
  {
    name: "models-edit",
    shell: signedInShell({ get_provider_catalog: ok(catalog) }, [custom]),
    open: editInModels,
    actions: ["取消", "测试连接", "保存"],
  },
];

describe("in the 960x640 window", () => {
  it.each(SCREENS)("$name with the custom provider keeps its actions in view", async ({ name, shell, open, actions }) => {
    const page = await openPage(session.browser, session.server.origin, shell, { width: WIDTH, height: HEIGHT });
    await open(page);
    const all = async () => Promise.all(actions.map((action) => inView(page, action)));
    const seen = (action: string) => ({ name: action, top: true, bottom: true, reached: true });
    expect(await all()).toEqual(actions.map(seen));
    await shot(page, `window-${name}`);

    // A field reached by the keyboard comes out from under the actions.
    await page.getByLabel("API Key").focus();
    await page.keyboard.press("Tab");
    expect(await inView(page, "高级配置")).toEqual(seen("高级配置"));

    // With the advanced section open the fields scroll under the actions, which stay.
    await page.keyboard.press("Enter");
    const topP = page.getByLabel("Top P");
    await topP.click();
    await topP.fill("0.9");
    expect(await topP.inputValue()).toBe("0.9");
    expect(await all()).toEqual(actions.map(seen));
    await shot(page, `window-${name}-advanced`);
    // Only the screen's own area scrolls: the window's document stays put (the sidebar with it).
    expect(await page.evaluate(() => document.scrollingElement!.scrollTop)).toBe(0);
    if (name === "models-edit") expect((await page.locator("aside").boundingBox())!.y).toBe(0);
    await page.context().close();
  });

  it.each([
    ["an agent following the default", "写作助手", "跟随默认模型"],
    ["an agent with a long-named configuration", "审校助手", "本地模型（长上下文版本）"],
  ])("the agents view names the whole choice of %s", async (_, agent, choice) => {
    const named = { ...custom, name: "本地模型（长上下文版本）", is_default: false };
    const shell = signedInShell(
      {
        get_provider_catalog: ok(catalog),
        list_agents: ok([
          { id: "ag-1", name: "写作助手" },
          { id: "ag-2", name: "审校助手" },
        ]),
        list_agent_model_assignments: ok({ "ag-2": named.id }),
      },
      [modelConfig(), named],
    );
    const page = await openPage(session.browser, session.server.origin, shell, { width: WIDTH, height: HEIGHT });
    await button(page, "Agents").click();
    const trigger = page.getByRole("combobox", { name: agent, exact: true });
    await trigger.waitFor();
    expect(await trigger.textContent()).toBe(choice);
    expect(await trigger.getAttribute("title")).toBe(choice);
    await shot(page, "window-agents");
    await page.context().close();
  });
});
