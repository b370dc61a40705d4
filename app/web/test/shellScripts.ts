// Scripts of the fake shell shared by the orchestration tests: a shell with nobody signed in, to which a
// test adds what it needs.
import type { FakeBridge, FakeScript } from "./fakeBridge";
import { ok } from "./nodeBridge";

export function authRecord(userId = "u-1", username = "alice") {
  return { access_token: "a", refresh_token: "r", expires_at: 4_000_000_000, user_id: userId, username };
}

export function modelConfig(id = "m-1") {
  return {
    id,
    name: "默认模型",
    provider: "openai",
    api_type: "openai_completions",
    base_url: "",
    api_key: "k",
    model: "gpt",
    is_default: true,
    advanced: {},
    created_at: 0,
  };
}

export function signedOutShell(overrides: FakeScript = {}): FakeScript {
  return {
    "plugin:app|version": ok("1.1.0"),
    "plugin:window|set_title": ok(),
    "plugin:window|is_visible": ok(true),
    "plugin:updater|check": ok(null),
    write_app_log: ok(),
    get_or_create_device_id: ok("device-1"),
    consume_pending_auth_callback: ok(null),
    consume_auth_callback: ok(null),
    restore_auth_session: ok(null),
    get_pending_auth_session: ok(null),
    clear_pending_auth_session: ok(),
    clear_pending_auth_callback_url: ok(),
    list_model_configs: ok([]),
    get_default_model_config: ok(null),
    get_invitation_answer_flow_state: ok({ phase: "stopped" }),
    get_draft_revision_flow_state: ok({ phase: "stopped" }),
    start_invitation_answer_flow: ok(),
    start_draft_revision_flow: ok(),
    stop_invitation_answer_flow: ok({ phase: "stopped" }),
    stop_draft_revision_flow: ok({ phase: "stopped" }),
    clear_invitation_answer_flow_state: ok(),
    clear_draft_revision_flow_state: ok(),
    logout_session: ok(),
    clear_auth: ok(),
    list_owner_drafts: ok([]),
    get_assistant_overview: ok({}),
    get_provider_catalog: ok({ version: 1, updated_at: "", providers: [] }),
    ...overrides,
  };
}

export function signedInShell(overrides: FakeScript = {}, configs = [modelConfig()]): FakeScript {
  return signedOutShell({
    restore_auth_session: ok(authRecord()),
    list_model_configs: ok(configs),
    get_default_model_config: ok(configs[0] ?? null),
    ...overrides,
  });
}

// The messages of the page's log lines, in order, optionally of one target.
export function logLines(shell: FakeBridge, target?: string): string[] {
  return shell.calls
    .filter((c) => c.cmd === "write_app_log")
    .map((c) => c.args.request as { target: string; message: string; level: string })
    .filter((r) => target === undefined || r.target === target)
    .map((r) => r.message);
}

export function commands(shell: FakeBridge, names?: string[]): string[] {
  return shell.calls
    .map((c) => c.cmd)
    .filter((cmd) => cmd !== "write_app_log" && (names === undefined || names.includes(cmd)));
}
