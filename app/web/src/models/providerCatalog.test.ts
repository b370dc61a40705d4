import { beforeEach, describe, expect, it, vi } from "vitest";
import { CATALOG } from "../../test/modelFixtures";
import { fail, fakeShell, ok } from "../../test/nodeBridge";

// The catalog is fetched once per page load: each case gets a fresh page (fresh modules).
async function freshPage() {
  vi.resetModules();
  const catalog = await import("./providerCatalog");
  const { pageStore } = await import("../store/pageStore");
  return { ...catalog, pageStore };
}

beforeEach(() => {
  vi.resetModules();
});

describe("provider catalog", () => {
  it("asks the shell once and shares the answer with every later request", async () => {
    const { loadProviderCatalog, pageStore } = await freshPage();
    const shell = fakeShell({ get_provider_catalog: ok(CATALOG) });
    const [first, second] = await Promise.all([loadProviderCatalog(), loadProviderCatalog()]);
    expect(await loadProviderCatalog()).toBe(first);
    expect(second).toBe(first);
    expect(first).toEqual(CATALOG);
    expect(pageStore.getState().providerCatalog).toBe(first);
    expect(shell.calls.filter((call) => call.cmd === "get_provider_catalog")).toHaveLength(1);
  });

  it("gives the empty catalog after a failure and does not ask again", async () => {
    const { loadProviderCatalog, pageStore } = await freshPage();
    const shell = fakeShell({ get_provider_catalog: fail("供应商目录解析失败: x") });
    expect(await loadProviderCatalog()).toEqual({ version: 1, updated_at: "", providers: [] });
    await loadProviderCatalog();
    expect(shell.calls).toHaveLength(1);
    expect(pageStore.getState().providerCatalog?.providers).toEqual([]);
  });

  it("reads a provider without a model list as one with none", async () => {
    const { loadProviderCatalog } = await freshPage();
    const { models: _, ...bare } = CATALOG.providers[0];
    fakeShell({ get_provider_catalog: ok({ ...CATALOG, providers: [bare] }) });
    expect((await loadProviderCatalog()).providers[0].models).toEqual([]);
  });
});
