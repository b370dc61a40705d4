import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { ModelConfig } from "../src/store/types";
import { CATALOG, modelConfig } from "../test/modelFixtures";
import { calls, fake, fakeState, openFixture, settleAnimations, shot, startFixture, type Fixture } from "./modelsFixture";

let fixture: Fixture;

beforeAll(async () => {
  fixture = await startFixture("models");
});

afterAll(async () => {
  await fixture?.close();
});

const alpha = modelConfig("alpha", { name: "主力", is_default: true, created_at: 1_700_000_001 });
const beta = modelConfig("beta", { name: "备用", provider: "anthropic", api_type: "anthropic_messages", model: "claude-x" });
const gamma = modelConfig("gamma", { name: "本地", provider: "custom", base_url: "http://127.0.0.1:11434/v1", model: "qwen" });

async function choose(page: Page, label: string, option: string) {
  await page.getByLabel(label, { exact: true }).click();
  await page.getByRole("option", { name: option, exact: true }).click();
  // The closing list fades out; wait until it is gone so the next query sees only the page.
  await page.locator(".app-select-content").waitFor({ state: "detached" });
}

const button = (page: Page, name: string) => page.getByRole("button", { name, exact: true });
const row = (page: Page, name: string) => page.getByRole("listitem").filter({ hasText: name });

async function menuAction(page: Page, rowName: string | null, action: string) {
  const scope = rowName === null ? page.locator("section").first() : row(page, rowName);
  await scope.getByRole("button", { name: "更多", exact: true }).click();
  return page.getByRole("menuitem", { name: action, exact: true });
}

describe("first-model screen", () => {
  it("waits for a complete draft, then saves it as the default and shows the dashboard", async () => {
    const page = await openFixture(fixture, { catalog: CATALOG });
    await page.getByRole("heading", { name: "配置默认模型" }).waitFor();
    const save = button(page, "保存并继续");
    // The catalog arrived after the draft was built: the provider's first model is filled in.
    await expect.poll(() => page.getByLabel("模型", { exact: true }).textContent()).toBe("GPT X");
    expect(await page.getByLabel("提供商").textContent()).toBe("OpenAI");
    expect(await page.getByLabel("配置名称").inputValue()).toBe("默认模型");
    expect(await save.isDisabled()).toBe(true);
    expect(await button(page, "测试连接").isDisabled()).toBe(true);
    await shot(page, "first-model-empty");

    await page.getByLabel("API Key").fill("sk-first");
    expect(await save.isDisabled()).toBe(false);
    await page.getByLabel("配置名称").fill("  ");
    expect(await save.isDisabled()).toBe(true);
    await page.getByLabel("配置名称").fill("我的默认");

    await fake(page, "hold", "save_model_config");
    await save.click();
    await button(page, "保存中…").waitFor();
    expect(await button(page, "保存中…").isDisabled()).toBe(true);
    await shot(page, "first-model-saving");
    await fake(page, "release", "save_model_config");

    await page.getByRole("heading", { name: "默认模型" }).waitFor();
    const sent = await calls(page, "save_model_config", "set_default_model_config");
    expect(sent).toEqual([
      {
        cmd: "save_model_config",
        args: {
          config: {
            id: "",
            name: "我的默认",
            provider: "openai",
            api_type: "openai_completions",
            base_url: "",
            api_key: "sk-first",
            model: "gpt-x",
            is_default: true,
            advanced: { temperature: 0.7, max_tokens: 8192, top_p: 1 },
            created_at: 0,
          },
        },
      },
      { cmd: "set_default_model_config", args: { id: "cfg-1" } },
    ]);
    await page.getByText("OpenAI / gpt-x").waitFor();
    await page.context().close();
  });

  it("keeps a model typed before the catalog arrives", async () => {
    const page = await openFixture(fixture, { catalog: CATALOG }, { hold: ["get_provider_catalog"] });
    // Without the catalog the provider "openai" is unknown: a plain model field.
    expect(await page.getByLabel("提供商").textContent()).toBe("openai");
    await page.getByLabel("模型名称").fill("my-own-model");
    await fake(page, "release", "get_provider_catalog");
    await expect.poll(() => page.getByLabel("提供商").textContent()).toBe("OpenAI");
    // Now a list of the provider's models, on manual entry with the typed id.
    expect(await page.getByLabel("模型", { exact: true }).textContent()).toBe("手动输入…");
    expect(await page.getByLabel("模型 ID").inputValue()).toBe("my-own-model");
    await page.context().close();
  });

  it("keeps its values and enables the save again after a failed save", async () => {
    const page = await openFixture(fixture, { catalog: CATALOG });
    await expect.poll(() => page.getByLabel("模型", { exact: true }).textContent()).toBe("GPT X");
    await page.getByLabel("API Key").fill("sk-first");
    await fake(page, "fail", "save_model_config", "API Key 不能为空");
    await button(page, "保存并继续").click();
    await expect.poll(() => calls(page, "save_model_config").then((c) => c.length)).toBe(1);
    await expect.poll(() => button(page, "保存并继续").isDisabled()).toBe(false);
    expect(await page.getByLabel("API Key").inputValue()).toBe("sk-first");
    expect(await page.getByRole("heading", { name: "配置默认模型" }).count()).toBe(1);
    expect(await calls(page, "list_model_configs").then((c) => c.length)).toBe(1);
    await page.context().close();
  });
});

describe("models view", () => {
  it("shows the default apart from the others, in stored order", async () => {
    const page = await openFixture(fixture, { catalog: CATALOG, configs: [beta, alpha, gamma] });
    await page.getByText("主力", { exact: true }).waitFor();
    const sections = page.locator("section");
    expect(await sections.nth(0).innerText()).toContain("DeepSeek / deepseek-chat");
    const rows = (await row(page, "").allInnerTexts()).map((text) => text.split(/\n+/).slice(0, 2));
    expect(rows).toEqual([
      ["备用", "Anthropic / claude-x"],
      ["本地", "自定义 / qwen"],
    ]);
    await shot(page, "models-browse");
    await page.context().close();
  });

  it("without a default offers to configure one and lists every configuration", async () => {
    const page = await openFixture(fixture, { catalog: CATALOG, configs: [beta, gamma] });
    await page.getByText("尚未配置默认模型").waitFor();
    await page.getByText("先完成一个默认模型配置后再新增其他模型。").waitFor();
    expect(await row(page, "").count()).toBe(2);
    await shot(page, "models-no-default");
    await button(page, "配置默认模型").click();
    expect(await page.getByLabel("配置名称").inputValue()).toBe("默认模型");
    expect(await page.getByLabel("配置名称").getAttribute("placeholder")).toBe("默认模型");
    await page.context().close();
  });

  it("shows the empty list text with one configuration", async () => {
    const page = await openFixture(fixture, { catalog: CATALOG, configs: [alpha] });
    await page.getByText("还没有其他模型配置。").waitFor();
    await page.context().close();
  });

  it("creates a configuration through the form and lists it", async () => {
    const page = await openFixture(fixture, { catalog: CATALOG, configs: [alpha] });
    await button(page, "新增模型").click();
    // A new configuration that is not the default is named after the first provider.
    expect(await page.getByLabel("配置名称").inputValue()).toBe("DeepSeek");
    expect(await page.getByLabel("配置名称").getAttribute("placeholder")).toBe("DeepSeek 主力模型");
    expect(await page.getByLabel("API Key").getAttribute("type")).toBe("password");
    expect(await page.getByLabel("API Key").getAttribute("autocomplete")).toBe("off");
    await page.getByLabel("API Key").fill("sk-new");
    await page.getByRole("button", { name: "高级配置" }).click();
    await page.getByLabel("Temperature").fill("");
    await page.getByLabel("Max Tokens").fill("0");
    await shot(page, "models-create");
    await button(page, "保存").click();
    await page.getByText("还没有其他模型配置。").waitFor({ state: "detached" });
    const [saved] = await calls(page, "save_model_config");
    expect(saved.args.config).toMatchObject({
      id: "",
      name: "DeepSeek",
      is_default: false,
      advanced: { max_tokens: 0, top_p: 1 },
      created_at: 0,
    });
    expect(saved.args.config).not.toHaveProperty("advanced.temperature");
    expect(await calls(page, "set_default_model_config")).toEqual([]);
    await row(page, "DeepSeek").waitFor();
    await page.context().close();
  });

  it("edits a configuration keeping its stored creation time; cancel drops the draft", async () => {
    const page = await openFixture(fixture, { catalog: CATALOG, configs: [alpha, beta] });
    await row(page, "备用").getByRole("button", { name: "编辑" }).click();
    expect(await page.getByLabel("模型", { exact: true }).textContent()).toBe("Claude X");
    await page.getByLabel("配置名称").fill("改过的名字");
    await button(page, "取消").click();
    await row(page, "备用").waitFor();

    await row(page, "备用").getByRole("button", { name: "编辑" }).click();
    expect(await page.getByLabel("配置名称").inputValue()).toBe("备用");
    await page.getByLabel("配置名称").fill("改过的名字");
    await button(page, "保存").click();
    await row(page, "改过的名字").waitFor();
    const [updated] = await calls(page, "update_model_config");
    expect(updated.args.config).toMatchObject({
      id: "beta",
      name: "改过的名字",
      provider: "anthropic",
      model: "claude-x",
      created_at: beta.created_at,
      // Missing sampling settings are saved with the form's defaults.
      advanced: { temperature: 0.7, max_tokens: 8192, top_p: 1 },
    });
    await page.context().close();
  });

  it("keeps the form open with its values when the shell refuses the save", async () => {
    const page = await openFixture(fixture, { catalog: CATALOG, configs: [alpha, beta] });
    await row(page, "备用").getByRole("button", { name: "编辑" }).click();
    await page.getByLabel("配置名称").fill("新名字");
    await fake(page, "fail", "update_model_config", "配置不存在");
    await button(page, "保存").click();
    await expect.poll(() => calls(page, "update_model_config").then((c) => c.length)).toBe(1);
    await expect.poll(() => button(page, "保存").isDisabled()).toBe(false);
    expect(await page.getByLabel("配置名称").inputValue()).toBe("新名字");
    expect(await page.getByText("配置不存在").count()).toBe(0);
    await page.context().close();
  });

  it("sets another configuration as the default", async () => {
    const page = await openFixture(fixture, { catalog: CATALOG, configs: [alpha, beta] });
    await (await menuAction(page, "备用", "设为默认")).click();
    await row(page, "主力").waitFor();
    expect(await page.locator("section").first().innerText()).toContain("备用");
    expect(await calls(page, "set_default_model_config")).toEqual([
      { cmd: "set_default_model_config", args: { id: "beta" } },
    ]);
    await page.context().close();
  });

  it("deletes at once, and deleting the last configuration leads to the first-model screen", async () => {
    const page = await openFixture(fixture, { catalog: CATALOG, configs: [beta, gamma] });
    await (await menuAction(page, "本地", "删除")).click();
    await row(page, "本地").waitFor({ state: "detached" });
    expect(await calls(page, "delete_model_config")).toEqual([{ cmd: "delete_model_config", args: { id: "gamma" } }]);
    // The fake keeps none marked default here, so the last one is still in the list.
    expect((await fakeState(page)).configs).toHaveLength(1);
    await page.evaluate(() => ((globalThis as any).__fakeModels.state.configs[0].is_default = false));
    await (await menuAction(page, "备用", "删除")).click();
    await page.getByRole("heading", { name: "配置默认模型" }).waitFor();
    expect(await page.getByLabel("配置名称").inputValue()).toBe("默认模型");
    expect(await page.getByLabel("API Key").inputValue()).toBe("");
    expect(await page.getByLabel("提供商").textContent()).toBe("DeepSeek");
    expect(await page.getByLabel("模型", { exact: true }).textContent()).toBe("DeepSeek Chat");
    await page.context().close();
  });

  it("closes the menu on a press outside it without running anything", async () => {
    const page = await openFixture(fixture, { catalog: CATALOG, configs: [alpha, beta] });
    await menuAction(page, "备用", "删除");
    await page.getByRole("menu").waitFor();
    await shot(page, "models-menu");
    await page.mouse.click(5, 700);
    await page.getByRole("menu").waitFor({ state: "detached" });
    expect(await calls(page, "delete_model_config")).toEqual([]);
    await page.context().close();
  });
});

describe("connection tests from the list", () => {
  it("reads 测试中… while testing, then shows a success bubble for 2 s", async () => {
    const page = await openFixture(fixture, { catalog: CATALOG, configs: [alpha, beta] }, { hold: ["test_model_connection"] });
    await (await menuAction(page, "备用", "测试连接")).click();
    const testing = await menuAction(page, "备用", "测试中…");
    expect(await testing.isDisabled()).toBe(true);
    await page.mouse.click(5, 700);
    const [sent] = await calls(page, "test_model_connection");
    // Tested as the form would save it: the address left to the shell, the form's sampling defaults.
    expect(sent.args.config).toMatchObject({ id: "beta", base_url: "", advanced: { temperature: 0.7 } });
    await fake(page, "release", "test_model_connection");
    const bubble = page.getByRole("status");
    await bubble.getByText("连接测试成功").waitFor();
    const shownAt = Date.now();
    await shot(page, "models-test-success");
    await bubble.waitFor({ state: "detached", timeout: 4_000 });
    expect(Date.now() - shownAt).toBeGreaterThan(1_500);
    await page.context().close();
  });

  it("shows the fixed failure text for 4 s, and a newer test keeps its state when an older one ends", async () => {
    const page = await openFixture(fixture, { catalog: CATALOG, configs: [alpha, beta] }, { hold: ["test_model_connection"] });
    await fake(page, "fail", "test_model_connection", "401: invalid key sk-test");
    await (await menuAction(page, "备用", "测试连接")).click();
    await (await menuAction(page, null, "测试连接")).click();
    // The remembered test moved to the newest one: the first row's action can be chosen again.
    expect(await (await menuAction(page, "备用", "测试连接")).isDisabled()).toBe(false);
    await page.mouse.click(5, 700);
    await fake(page, "release", "test_model_connection");
    const bubble = page.getByRole("status");
    await bubble.getByText("连接测试失败").waitFor();
    expect(await (await menuAction(page, null, "测试中…")).isDisabled()).toBe(true);
    await page.mouse.click(5, 700);
    await shot(page, "models-test-error");
    const shownAt = Date.now();
    expect(await page.getByText("sk-test").count()).toBe(0);
    await bubble.waitFor({ state: "detached", timeout: 6_000 });
    expect(Date.now() - shownAt).toBeGreaterThan(3_000);
    await fake(page, "pass", "test_model_connection");
    await fake(page, "release", "test_model_connection");
    await page.getByRole("status").getByText("连接测试成功").waitFor();
    expect(await (await menuAction(page, null, "测试连接")).isDisabled()).toBe(false);
    await page.context().close();
  });
});

describe("connection tests from the list, across the form", () => {
  it("keeps running while a form is open and shows its outcome once the list is back", async () => {
    const page = await openFixture(fixture, { catalog: CATALOG, configs: [alpha, beta] }, { hold: ["test_model_connection"] });
    await (await menuAction(page, "备用", "测试连接")).click();
    await row(page, "备用").getByRole("button", { name: "编辑" }).click();
    await fake(page, "release", "test_model_connection");
    await page.waitForTimeout(100);
    expect(await page.getByRole("status").count()).toBe(0);
    await button(page, "取消").click();
    await page.getByRole("status").getByText("连接测试成功").waitFor();
    await page.context().close();
  });
});

describe("model form", () => {
  it("follows provider changes: custom fields, model list, manual entry", async () => {
    const page = await openFixture(fixture, { catalog: CATALOG, configs: [alpha] });
    await button(page, "新增模型").click();
    await page.getByLabel("API Key").fill("sk-x");

    await choose(page, "提供商", "自定义");
    expect(await page.getByLabel("配置名称").inputValue()).toBe("自定义");
    expect(await page.getByLabel("API 类型").textContent()).toBe("OpenAI Completions");
    expect(await page.getByLabel("API 地址").getAttribute("placeholder")).toBe("https://api.openai.com/v1");
    expect(await page.getByLabel("模型名称").inputValue()).toBe("");
    expect(await page.getByLabel("模型名称").getAttribute("placeholder")).toBe("model-id");
    await choose(page, "API 类型", "Anthropic Messages");
    expect(await page.getByLabel("API 地址").getAttribute("placeholder")).toBe("https://api.anthropic.com");
    await page.getByLabel("模型名称").fill("local-model");
    // Not testable until the address is there.
    expect(await button(page, "测试连接").isDisabled()).toBe(true);
    await page.getByLabel("API 地址").fill("http://127.0.0.1:8080");
    expect(await button(page, "测试连接").isDisabled()).toBe(false);
    await shot(page, "form-custom");

    await choose(page, "提供商", "Anthropic");
    expect(await page.getByLabel("配置名称").inputValue()).toBe("Anthropic");
    expect(await page.getByLabel("模型", { exact: true }).textContent()).toBe("Claude X");
    expect(await page.getByLabel("API 地址").count()).toBe(0);

    await page.getByLabel("配置名称").fill("我的 Claude");
    await choose(page, "提供商", "DeepSeek");
    expect(await page.getByLabel("配置名称").inputValue()).toBe("我的 Claude");
    await choose(page, "模型", "DeepSeek Reasoner");

    // Manual entry empties a listed model; the save waits for an id.
    await choose(page, "模型", "手动输入…");
    const manual = page.getByLabel("模型 ID");
    expect(await manual.inputValue()).toBe("");
    expect(await manual.getAttribute("placeholder")).toBe("deepseek-chat");
    expect(await button(page, "保存").isDisabled()).toBe(true);
    await manual.fill("deepseek-v9");
    expect(await button(page, "保存").isDisabled()).toBe(false);
    await shot(page, "form-manual-model");
    // A listed id typed by hand shows in the list, and the extra field goes.
    await manual.fill("deepseek-chat");
    await expect.poll(() => page.getByLabel("模型", { exact: true }).textContent()).toBe("DeepSeek Chat");
    expect(await page.getByLabel("模型 ID").count()).toBe(0);

    await button(page, "保存").click();
    await row(page, "我的 Claude").waitFor();
    const [saved] = await calls(page, "save_model_config");
    expect(saved.args.config).toMatchObject({ provider: "deepseek", model: "deepseek-chat", base_url: "" });
    await page.context().close();
  });

  it("offers a provider the catalog does not know as an extra option", async () => {
    const unknown = modelConfig("u", { name: "旧供应商", provider: "legacy", model: "old-1" });
    const page = await openFixture(fixture, { catalog: CATALOG, configs: [alpha, unknown] });
    await row(page, "旧供应商").getByRole("button", { name: "编辑" }).click();
    await page.getByLabel("提供商").click();
    expect(await page.getByRole("option").allTextContents()).toEqual([
      "DeepSeek",
      "Anthropic",
      "OpenAI",
      "Empty",
      "legacy",
      "自定义",
    ]);
    await page.keyboard.press("Escape");
    expect(await page.getByLabel("模型名称").inputValue()).toBe("old-1");
    await page.context().close();
  });

  it("tests the connection from the form: success, and the fixed text when the shell fails", async () => {
    const page = await openFixture(fixture, { catalog: CATALOG, configs: [alpha] }, { hold: ["test_model_connection"] });
    await page.locator("section").first().getByRole("button", { name: "编辑" }).click();
    await button(page, "测试连接").click();
    expect(await button(page, "测试中…").isDisabled()).toBe(true);
    await fake(page, "release", "test_model_connection");
    const result = page.getByText("连接测试成功");
    await result.waitFor();
    expect(await result.getAttribute("aria-live")).toBe("polite");
    expect(await result.getAttribute("title")).toBe("连接测试成功");
    await shot(page, "form-test-success");

    await fake(page, "fail", "test_model_connection", "boom: upstream said no");
    await button(page, "测试连接").click();
    expect(await page.getByText("连接测试成功").count()).toBe(0);
    await fake(page, "release", "test_model_connection");
    await page.getByText("连接测试失败").waitFor();
    expect(await page.getByText("boom").count()).toBe(0);
    await shot(page, "form-test-error");
    await page.context().close();
  });

  it("lays out the narrow layout with the key note above the buttons", async () => {
    const page = await openFixture(fixture, { catalog: CATALOG, configs: [alpha, beta] }, { width: 600 });
    await page.getByText("主力", { exact: true }).waitFor();
    await shot(page, "models-narrow");
    await page.locator("section").first().getByRole("button", { name: "编辑" }).click();
    const note = (await page.getByText("模型 API Key 仅保存在本机").boundingBox())!;
    const save = (await button(page, "保存").boundingBox())!;
    expect(note.y + note.height).toBeLessThanOrEqual(save.y);
    await shot(page, "form-narrow");
    await page.context().close();
  });
});

describe("select list", () => {
  it("fades out over .15 s when it closes, then is gone", async () => {
    const page = await openFixture(fixture, { catalog: CATALOG, configs: [alpha] });
    await page.locator("section").first().getByRole("button", { name: "编辑" }).click();
    await page.getByLabel("提供商").click();
    await page.getByRole("option").first().waitFor();
    // Opening (and the renders around it) leaves no copy behind: one list, open.
    const states = () =>
      page.evaluate(() =>
        [...document.querySelectorAll<HTMLElement>(".app-select-content")].map((list) => list.dataset.state),
      );
    expect(await states()).toEqual(["open"]);
    await page.keyboard.press("ArrowDown");
    expect(await states()).toEqual(["open"]);
    await settleAnimations(page);
    await page.getByRole("option", { name: "Anthropic", exact: true }).click();
    const closing = await page.evaluate(() => {
      const lists = [...document.querySelectorAll<HTMLElement>(".app-select-content")];
      return lists.map((list) => ({
        state: list.dataset.state,
        hidden: list.closest("[aria-hidden=true]") !== null,
        animations: list.getAnimations().map((a) => (a as CSSAnimation).animationName),
      }));
    });
    expect(closing).toEqual([{ state: "closed", hidden: true, animations: ["app-select-out"] }]);
    // The choice is made at once; the fading copy takes no part.
    expect(await page.getByLabel("提供商").textContent()).toBe("Anthropic");
    expect(await page.getByRole("option").count()).toBe(0);
    await page.waitForTimeout(300);
    expect(await page.locator(".app-select-content").count()).toBe(0);
    await page.context().close();
  });
});

describe("a save whose later step failed, saved again", () => {
  it.each([
    ["the first-model screen, the default failing to be set", [], "保存并继续", "set_default_model_config"],
    ["the models view's new form, the reload failing", [alpha], "保存", "list_model_configs"],
  ] as const)("updates the stored configuration on %s", async (_, configs, saveLabel, failing) => {
    const page = await openFixture(fixture, { catalog: CATALOG, configs: [...configs] });
    if (configs.length > 0) await button(page, "新增模型").click();
    await expect.poll(() => page.getByLabel("模型", { exact: true }).textContent()).not.toBe("");
    await page.getByLabel("API Key").fill("sk-retry");
    await fake(page, "fail", failing, "写入失败");
    await button(page, saveLabel).click();
    await expect.poll(() => calls(page, failing).then((c) => c.length)).toBeGreaterThan(0);
    await expect.poll(() => button(page, saveLabel).isDisabled()).toBe(false);

    await fake(page, "pass", failing);
    await button(page, saveLabel).click();
    await expect.poll(() => calls(page, "update_model_config").then((c) => c.length)).toBe(1);
    const [saved] = await calls(page, "save_model_config");
    const [updated] = await calls(page, "update_model_config");
    const stored = ((await fakeState(page)).configs as ModelConfig[]).filter((config) => config.api_key === "sk-retry");
    expect(stored).toHaveLength(1);
    // The retry names the stored configuration and keeps the time the shell gave it.
    expect(updated.args.config).toMatchObject({ id: stored[0].id, created_at: stored[0].created_at });
    expect(saved.args.config).toMatchObject({ id: "", created_at: 0 });
    await page.context().close();
  });
});
