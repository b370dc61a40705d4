import { afterEach, describe, expect, it, vi } from "vitest";
import { fail, fakeShell, ok, settle } from "../test/nodeBridge";
import { authLine, causeText, errorLine, logAuth, logError, logInfo } from "./logger";

afterEach(() => vi.restoreAllMocks());

describe("sign-in line", () => {
  it.each([
    ["auth.restore.empty", {}, "auth.restore.empty"],
    [
      "auth.login.success",
      { userId: "u1", username: "amy", previousUserId: "u0", source: "deep-link", switched: true },
      "auth.login.success | user_id=u1 | username=amy | previous_user_id=u0 | source=deep-link | switched=true",
    ],
    ["auth.restore.success", { userId: "u1", switched: false }, "auth.restore.success | user_id=u1 | switched=false"],
    ["a", { userId: "", username: null, source: undefined }, "a"],
    ["a", { source: "poll", previousUserId: "u0" }, "a | previous_user_id=u0 | source=poll"],
  ])("%s %j", (action, fields, expected) => {
    expect(authLine(action, fields)).toBe(expected);
  });
});

describe("error line", () => {
  it("joins a text cause", () => {
    expect(errorLine("加载失败", "网络错误")).toBe("加载失败: 网络错误");
  });

  it("puts an error's stack after its message on a new line", () => {
    const error = new Error("boom");
    error.stack = "Error: boom\n    at f (a.js:1:1)";
    expect(errorLine("m", error)).toBe("m: boom\nError: boom\n    at f (a.js:1:1)");
    const bare = new Error("no stack");
    bare.stack = undefined;
    expect(errorLine("m", bare)).toBe("m: no stack");
  });

  it("writes other causes as JSON, or as String when JSON cannot hold them", () => {
    const cycle: Record<string, unknown> = { a: 1 };
    cycle.self = cycle;
    expect(causeText({ code: 7 })).toBe('{"code":7}');
    expect(causeText(null)).toBe("null");
    expect(causeText(cycle)).toBe("[object Object]");
    expect(causeText(10n)).toBe("10");
    expect(causeText(Symbol("s"))).toBe("Symbol(s)");
    expect(errorLine("m")).toBe("m");
  });
});

describe("page logger", () => {
  it("writes each line as one write_app_log call", async () => {
    const shell = fakeShell({ write_app_log: ok() });
    logInfo("frontend.bootstrap", "started");
    logError("frontend.updater", "check failed", "offline");
    logAuth("auth.restore.empty");
    await settle();
    expect(shell.calls).toEqual([
      { cmd: "write_app_log", args: { request: { level: "info", target: "frontend.bootstrap", message: "started" } } },
      {
        cmd: "write_app_log",
        args: { request: { level: "error", target: "frontend.updater", message: "check failed: offline" } },
      },
      {
        cmd: "write_app_log",
        args: { request: { level: "info", target: "frontend.auth", message: "auth.restore.empty" } },
      },
    ]);
  });

  it("reports a failed write to the console and never to the caller", async () => {
    fakeShell({ write_app_log: fail("invalid args `request` for command `write_app_log`: boom") });
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    const hostile = {
      get message(): string {
        throw new Error("getter");
      },
    };
    Object.setPrototypeOf(hostile, Error.prototype);
    expect(() => logError("frontend.app", "m", hostile)).not.toThrow();
    await settle();
    expect(consoleError).toHaveBeenCalledWith(
      "[logger:frontend.app]",
      "invalid args `request` for command `write_app_log`: boom",
    );
  });
});
