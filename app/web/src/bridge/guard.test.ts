// No bridge is installed in this file: the page is outside the shell.
import { afterEach, describe, expect, it, vi } from "vitest";
import { logInfo } from "../logger";
import { SHELL_ERROR_MESSAGE, appVersion, assertShell, invoke, listen } from "./bridge";

afterEach(() => vi.restoreAllMocks());

describe("shell guard", () => {
  it("refuses every entry point outside the shell with the guard's message", async () => {
    expect(SHELL_ERROR_MESSAGE).toBe("岚序助手只能在 Kestro Desktop 环境中运行");
    expect(() => assertShell()).toThrow(new Error(SHELL_ERROR_MESSAGE));
    await expect(invoke("list_model_configs")).rejects.toEqual(new Error(SHELL_ERROR_MESSAGE));
    await expect(listen("main-window-opened", () => {})).rejects.toEqual(new Error(SHELL_ERROR_MESSAGE));
    await expect(appVersion()).rejects.toEqual(new Error(SHELL_ERROR_MESSAGE));
  });

  it("keeps a log write outside the shell from reaching its caller", async () => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => logInfo("frontend.app", "x")).not.toThrow();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(consoleError).toHaveBeenCalledWith("[logger:frontend.app]", new Error(SHELL_ERROR_MESSAGE));
  });
});
