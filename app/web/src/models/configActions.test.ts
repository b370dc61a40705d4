import { beforeEach, describe, expect, it } from "vitest";
import { CATALOG, modelConfig } from "../../test/modelFixtures";
import { fail, fakeShell, ok, settle } from "../../test/nodeBridge";
import { pageStore } from "../store/pageStore";
import type { ModelConfig } from "../store/types";
import { deleteConfig, refreshConfigs, saveConfig, setDefaultConfig, testConnection } from "./configActions";
import { defaultDraft, draftToConfig } from "./draft";

const a = modelConfig("a", { is_default: true });
const b = modelConfig("b");

function held<T>() {
  let release!: (reply: T) => void;
  const promise = new Promise<T>((resolve) => (release = resolve));
  return { promise, release };
}

beforeEach(() => {
  pageStore.setState({ screen: "setup", configs: [], defaultConfig: null, configSaving: false });
});

const commands = (shell: ReturnType<typeof fakeShell>) => shell.calls.map((call) => call.cmd);

describe("configuration reload", () => {
  it("stores the list with the shell's default", async () => {
    fakeShell({ list_model_configs: ok([a, b]), get_default_model_config: ok(b) });
    expect(await refreshConfigs()).toEqual([a, b]);
    expect(pageStore.getState()).toMatchObject({ configs: [a, b], defaultConfig: b });
  });

  it("reads a null list as empty", async () => {
    fakeShell({ list_model_configs: ok(null), get_default_model_config: ok(null) });
    expect(await refreshConfigs()).toEqual([]);
    expect(pageStore.getState().defaultConfig).toBeNull();
  });

  it("changes nothing when either read fails", async () => {
    pageStore.getState().setConfigs([a]);
    fakeShell({ list_model_configs: ok([a, b]), get_default_model_config: fail("读取失败") });
    await expect(refreshConfigs()).rejects.toBe("读取失败");
    expect(pageStore.getState().configs).toEqual([a]);
  });
});

describe("configuration save", () => {
  it("saves a new default, promotes the id the shell made, reloads and shows the dashboard", async () => {
    const stored = { ...a, id: "made-by-shell" };
    const saving = held<{ ok: boolean; value: unknown }>();
    const shell = fakeShell({
      save_model_config: () => saving.promise,
      set_default_model_config: ok(),
      list_model_configs: ok([stored]),
      get_default_model_config: ok(stored),
    });
    const config = draftToConfig({ ...defaultDraft(null, true, CATALOG), api_key: "sk-1" });
    const done = saveConfig(config);
    await settle();
    expect(pageStore.getState().configSaving).toBe(true);
    saving.release(ok(stored));
    await done;
    expect(shell.calls.slice(0, 2)).toEqual([
      { cmd: "save_model_config", args: { config } },
      { cmd: "set_default_model_config", args: { id: "made-by-shell" } },
    ]);
    expect(commands(shell).slice(2).sort()).toEqual(["get_default_model_config", "list_model_configs"]);
    expect(pageStore.getState()).toMatchObject({ screen: "dashboard", configSaving: false, configs: [stored] });
  });

  it("updates a configuration with an id and promotes nothing when it is not default", async () => {
    const shell = fakeShell({
      update_model_config: ok(b),
      list_model_configs: ok([a, b]),
      get_default_model_config: ok(a),
    });
    await saveConfig(b);
    expect(commands(shell)).not.toContain("set_default_model_config");
    expect(shell.calls[0]).toEqual({ cmd: "update_model_config", args: { config: b } });
  });

  it("shows the first-model screen when the reload lists nothing", async () => {
    pageStore.setState({ screen: "dashboard" });
    fakeShell({ update_model_config: ok(b), list_model_configs: ok([]), get_default_model_config: ok(null) });
    await saveConfig(b);
    expect(pageStore.getState().screen).toBe("setup");
  });

  it.each([
    ["the save", { update_model_config: fail("配置不存在") }, "配置不存在"],
    [
      "the promotion",
      { update_model_config: ok(a), set_default_model_config: fail("写入失败") },
      "写入失败",
    ],
  ])("stops at a failing step (%s), clears the save flag and keeps screen and list", async (_, script, text) => {
    pageStore.getState().setConfigs([b]);
    const shell = fakeShell({ ...script, list_model_configs: ok([]), get_default_model_config: ok(null) });
    await expect(saveConfig(a)).rejects.toBe(text);
    expect(commands(shell)).not.toContain("list_model_configs");
    expect(pageStore.getState()).toMatchObject({ screen: "setup", configSaving: false, configs: [b] });
  });
});

describe("delete and set default", () => {
  it("deleting the last configuration shows the first-model screen with a fresh default draft", async () => {
    pageStore.setState({
      screen: "dashboard",
      firstModelDraft: { ...defaultDraft(null, true, null), name: "旧的", api_key: "sk-old" },
    });
    const epoch = pageStore.getState().firstModelDraftEpoch;
    const shell = fakeShell({ delete_model_config: ok(), list_model_configs: ok([]), get_default_model_config: ok(null) });
    await deleteConfig("a", CATALOG);
    expect(shell.calls[0]).toEqual({ cmd: "delete_model_config", args: { id: "a" } });
    expect(pageStore.getState().screen).toBe("setup");
    expect(pageStore.getState().firstModelDraft).toEqual(defaultDraft(null, true, CATALOG));
    expect(pageStore.getState().firstModelDraftEpoch).toBe(epoch + 1);
  });

  it("deleting one of several stays on the dashboard with the reloaded list", async () => {
    pageStore.setState({ screen: "dashboard" });
    fakeShell({ delete_model_config: ok(), list_model_configs: ok([a]), get_default_model_config: ok(a) });
    await deleteConfig("b");
    expect(pageStore.getState()).toMatchObject({ screen: "dashboard", configs: [a] });
  });

  it("a failed delete reloads nothing", async () => {
    const shell = fakeShell({ delete_model_config: fail("配置不存在") });
    await expect(deleteConfig("x")).rejects.toBe("配置不存在");
    expect(commands(shell)).toEqual(["delete_model_config"]);
  });

  it("set default promotes, then reloads", async () => {
    const promoted: ModelConfig = { ...b, is_default: true };
    const shell = fakeShell({
      set_default_model_config: ok(),
      list_model_configs: ok([{ ...a, is_default: false }, promoted]),
      get_default_model_config: ok(promoted),
    });
    await setDefaultConfig("b");
    expect(shell.calls[0]).toEqual({ cmd: "set_default_model_config", args: { id: "b" } });
    expect(pageStore.getState().defaultConfig).toEqual(promoted);
  });
});

describe("connection test", () => {
  const ready = { ...defaultDraft(null, true, CATALOG), api_key: "sk-1" };

  it.each([
    ["a catalog provider without key", { api_key: " " }, "请先填写 API Key 和模型名称"],
    ["the custom provider without address", { provider: "custom", base_url: "" }, "请先填写 API 地址、API Key 和模型名称"],
  ])("refuses %s and sends nothing", async (_, overrides, text) => {
    const shell = fakeShell({ test_model_connection: ok() });
    await expect(testConnection({ ...ready, ...overrides })).rejects.toThrow(text);
    expect(shell.calls).toEqual([]);
  });

  it("sends the draft as a configuration", async () => {
    const shell = fakeShell({ test_model_connection: ok() });
    await testConnection(ready);
    expect(shell.calls).toEqual([{ cmd: "test_model_connection", args: { config: draftToConfig(ready) } }]);
  });

  it("shows the fixed text, not the shell's, when the shell fails", async () => {
    fakeShell({ test_model_connection: fail("401 Unauthorized: invalid api key sk-1") });
    await expect(testConnection(ready)).rejects.toThrow(/^连接测试失败$/);
  });
});
