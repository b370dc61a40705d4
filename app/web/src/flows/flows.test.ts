import { describe, expect, it } from "vitest";
import { fail, fakeShell, ok } from "../../test/nodeBridge";
import { boot, run, tick, usePageClock } from "../../test/pageClock";
import { authRecord, commands, modelConfig, signedInShell, signedOutShell } from "../../test/shellScripts";
import { createPageStore } from "../store/pageStore";
import type { DraftAnswerSummary, InvitationAnswerTaskItem } from "../store/types";
import { RootController } from "./root";
import { ownerReviewItem, reviewDraftList } from "./dashboardData";

usePageClock();

const FLOW_COMMANDS = [
  "get_draft_revision_flow_state",
  "start_draft_revision_flow",
  "get_invitation_answer_flow_state",
  "start_invitation_answer_flow",
  "stop_draft_revision_flow",
  "stop_invitation_answer_flow",
];

describe("start rule", () => {
  it("reads and starts both flows on the dashboard with a default, again when the default changes", async () => {
    const { shell, state } = await boot(
      signedInShell({
        get_invitation_answer_flow_state: ok({ phase: "running", connection_state: "connected" }),
      }),
    );
    expect(state().screen).toBe("dashboard");
    expect(commands(shell, FLOW_COMMANDS)).toEqual([
      "get_draft_revision_flow_state",
      "get_invitation_answer_flow_state",
      "start_draft_revision_flow",
      "start_invitation_answer_flow",
    ]);
    const start = shell.calls.find((c) => c.cmd === "start_invitation_answer_flow")!;
    expect(start.args).toEqual({ request: { api_base_url: expect.stringMatching(/\/api\/v1$/) } });
    expect(state().invitationFlowState.phase).toBe("running");

    state().setConfigs([modelConfig("m-2")], modelConfig("m-2"));
    await tick();
    expect(shell.count("start_draft_revision_flow")).toBe(2);
    expect(shell.count("start_invitation_answer_flow")).toBe(2);
    // A re-listing with the same default id starts nothing.
    state().setConfigs([modelConfig("m-2")], modelConfig("m-2"));
    await tick();
    expect(shell.count("start_invitation_answer_flow")).toBe(2);
  });

  it("on the first-model screen starts and stops nothing", async () => {
    const { shell, state } = await boot(signedInShell({}, []));
    expect(state().screen).toBe("setup");
    expect(commands(shell, FLOW_COMMANDS)).toEqual([]);
  });

  it("signed out: one stop per flow, mirrors at their defaults until the stopped states arrive", async () => {
    const { shell, state } = await boot(signedOutShell());
    expect(commands(shell, FLOW_COMMANDS)).toEqual(["stop_draft_revision_flow", "stop_invitation_answer_flow"]);
    expect(state().invitationFlowState.phase).toBe("idle");
    shell.emit("invitation-answer-flow-updated", { phase: "stopped", items: [], metrics: { completed_count: 3 } });
    expect(state().invitationFlowState).toEqual({ phase: "stopped", items: [], metrics: { completed_count: 3 } });
    shell.emit("draft-revision-flow-updated", { phase: "stopped" });
    expect(state().draftRevisionFlowState.phase).toBe("stopped");
  });

  it("a failed start shows the fixed text, never the shell's; an error object's message is kept", async () => {
    const { state } = await boot(
      signedInShell({
        start_invitation_answer_flow: fail("engine lock poisoned"),
        get_draft_revision_flow_state: fail("state file unreadable"),
      }),
    );
    expect(state().invitationFlowState).toMatchObject({
      phase: "error",
      last_error: "邀请回答链路启动失败",
      connection_state: "disconnected",
      items: [],
    });
    expect(state().draftRevisionFlowState).toMatchObject({ phase: "error", last_error: "草稿修订链路启动失败" });
  });

  it("a start overtaken by a newer evaluation neither touches the mirror nor is sent", async () => {
    const { shell, state } = await boot(signedInShell({ get_invitation_answer_flow_state: { hold: true } }));
    expect(shell.held()).toEqual(["get_invitation_answer_flow_state"]);
    // Leaving the dashboard is a newer evaluation that does nothing.
    state().setScreen("setup");
    await tick();
    shell.release("get_invitation_answer_flow_state", ok({ phase: "running" }));
    await tick();
    expect(shell.count("start_invitation_answer_flow")).toBe(0);
    expect(state().invitationFlowState.phase).toBe("idle");
    expect(shell.count("start_draft_revision_flow")).toBe(1);
  });

  it("a flow whose event cannot be subscribed shows the error and is never started", async () => {
    const { shell, state } = await boot(
      signedInShell({
        "plugin:event|listen": (args) =>
          args.event === "invitation-answer-flow-updated"
            ? fail("not allowed")
            : ok(Math.floor(Math.random() * 1e9)),
      }),
    );
    expect(state().invitationFlowState).toMatchObject({ phase: "error", last_error: "邀请回答链路启动失败" });
    expect(shell.count("start_invitation_answer_flow")).toBe(0);
    expect(shell.count("start_draft_revision_flow")).toBe(1);
  });

  it("signing out stops both flows; signing in again on the dashboard starts them", async () => {
    const { shell, state, root } = await boot(signedInShell());
    await run(root.session.logout());
    await tick();
    // Logout's own stops, then the start rule's one per flow.
    expect(shell.count("stop_invitation_answer_flow")).toBe(2);
    expect(state().invitationFlowState.phase).toBe("idle");

    shell.answer("consume_auth_callback", ok(authRecord("u-2", "bob")));
    shell.answer("list_model_configs", ok([modelConfig()]));
    shell.emit("deep-link-received", "kestro-assistant://auth?code=c");
    await tick();
    expect(state().screen).toBe("dashboard");
    expect(shell.count("start_invitation_answer_flow")).toBe(2);
  });
});

describe("flows after a sign-in completes", () => {
  const pending = () => ({
    device_id: "device-1",
    state: "s",
    redirect_uri: "kestro-assistant://auth",
    code_verifier: "v",
    created_at: Date.now(),
  });
  const flowCommandsSince = (shell: ReturnType<typeof fakeShell>, from: number) =>
    shell.calls.slice(from).map((c) => c.cmd).filter((cmd) => FLOW_COMMANDS.includes(cmd));

  it("a re-authorisation completed with the dashboard already back starts the stopped flows again", async () => {
    const { shell, state, root } = await boot(signedInShell({ begin_auth_flow: ok(pending()) }));
    await run(root.session.reauthorize());
    expect(state().screen).toBe("auth");
    // The tray's settings bring the dashboard back while the browser is still open.
    shell.emit("tray-menu-event", { action: "open-settings" });
    await tick();
    expect(state().screen).toBe("dashboard");

    const from = shell.calls.length;
    shell.answer("consume_auth_callback", ok(authRecord()));
    shell.emit("deep-link-received", "kestro-assistant://auth?code=c");
    await tick();
    expect(state()).toMatchObject({ screen: "dashboard", auth: { user_id: "u-1" } });
    expect(flowCommandsSince(shell, from)).toEqual([
      "stop_draft_revision_flow",
      "stop_invitation_answer_flow",
      "get_draft_revision_flow_state",
      "get_invitation_answer_flow_state",
      "start_draft_revision_flow",
      "start_invitation_answer_flow",
    ]);
  });

  it("a logout that fails both ways keeps the flows stopped", async () => {
    const { shell, state, root } = await boot(signedInShell({ logout_session: fail("net"), clear_auth: fail("io") }));
    const from = shell.calls.length;
    await run(root.session.logout());
    await tick();
    expect(state().screen).toBe("dashboard");
    expect(flowCommandsSince(shell, from)).toEqual(["stop_draft_revision_flow", "stop_invitation_answer_flow"]);
  });
});

describe("flow mirrors", () => {
  const live = { phase: "running", connection_state: "connected", metrics: { completed_count: 7 } };
  // The shell's cache as first read in this page load: last run's state.
  const cached = { phase: "stopped", connection_state: "disconnected", metrics: { completed_count: 2 } };

  it("once the flow's event has arrived, a state read no longer replaces the mirror, until sign-out", async () => {
    const { shell, state, root } = await boot(
      signedInShell({ get_invitation_answer_flow_state: ok(cached), get_draft_revision_flow_state: ok(cached) }),
    );
    expect(state().invitationFlowState).toEqual(cached);
    shell.emit("invitation-answer-flow-updated", live);
    shell.emit("draft-revision-flow-updated", live);

    // Another default re-runs the start rule, whose reads answer the stale cache.
    state().setConfigs([modelConfig("m-2")], modelConfig("m-2"));
    await tick();
    expect(shell.count("get_invitation_answer_flow_state")).toBe(2);
    expect(shell.count("start_invitation_answer_flow")).toBe(2);
    expect(state().invitationFlowState).toEqual(live);
    expect(state().draftRevisionFlowState).toEqual(live);

    // A failed start still shows.
    shell.answer("start_invitation_answer_flow", fail("engine"));
    state().setConfigs([modelConfig("m-3")], modelConfig("m-3"));
    await tick();
    expect(state().invitationFlowState).toMatchObject({ phase: "error", last_error: "邀请回答链路启动失败" });
    expect(state().draftRevisionFlowState).toEqual(live);

    // After sign-out the next user's first read counts again.
    await run(root.session.logout());
    await tick();
    shell.answer("start_invitation_answer_flow", ok());
    shell.answer("consume_auth_callback", ok(authRecord("u-2", "bob")));
    shell.answer("list_model_configs", ok([modelConfig()]));
    shell.emit("deep-link-received", "kestro-assistant://auth?code=c");
    await tick();
    expect(state().screen).toBe("dashboard");
    expect(state().invitationFlowState).toEqual(cached);
    expect(state().draftRevisionFlowState).toEqual(cached);
  });
});

describe("owner drafts and the review list", () => {
  const owner = (id: string, published: string | null, updated: string, content = "owner"): DraftAnswerSummary => ({
    id,
    question_id: "q",
    question_title: "问题",
    agent_id: "a",
    agent_name: "助手",
    current_content: content,
    status: "draft",
    published_answer_id: published,
    updated_at: updated,
  });
  const local = (answerId: string, processed: string, status = "draft"): InvitationAnswerTaskItem => ({
    id: `inv-${answerId}`,
    local_status: "completed",
    answer_id: answerId,
    answer_status: status,
    answer_content: "local",
    question_id: "q",
    question_title: "问题",
    agent_id: "a",
    agent_name: "助手",
    updated_at: "2025-01-01T00:00:00Z",
    last_processed_at: processed,
  });

  it("an owner draft without a published answer id is keyed by its own id", () => {
    expect(ownerReviewItem(owner("d-1", null, "t")).answer_id).toBe("d-1");
    expect(ownerReviewItem(owner("d-1", "", "t")).answer_id).toBe("d-1");
    expect(ownerReviewItem(owner("d-1", "ans-9", "t"))).toMatchObject({ answer_id: "ans-9", source: "owner-queue" });
  });

  it("merges by answer id with the owner's content, drops non-drafts, sorts newest first", () => {
    const ownerItems = [
      owner("d-1", "ans-1", "2025-01-03T00:00:00Z", "older copy"),
      owner("d-1b", "ans-1", "2025-01-04T00:00:00Z", "owner copy"),
      owner("d-2", null, "2025-01-02T00:00:00Z"),
    ].map(ownerReviewItem);
    const list = reviewDraftList(
      [
        local("ans-1", "2025-01-01T00:00:00Z"),
        local("ans-3", "2025-01-05T00:00:00Z"),
        local("ans-4", "2025-01-06T00:00:00Z", "published"),
      ],
      ownerItems,
    );
    expect(list.map((i) => [i.answer_id, i.source, i.answer_content])).toEqual([
      ["ans-3", "local-engine", "local"],
      ["d-2", "owner-queue", "owner"],
      ["ans-1", "local-engine", "owner copy"],
    ]);
    expect(list[2]).toMatchObject({ invitation_id: "inv-ans-1", updated_at: "2025-01-04T00:00:00Z" });
  });

  it("polls every 30 s while signed in, keeps the list on failure and empties it on sign-out", async () => {
    const { shell, root, state } = await boot(
      signedInShell({ list_owner_drafts: ok([owner("d-1", null, "2025-01-02T00:00:00Z")]) }),
    );
    expect(shell.calls.find((c) => c.cmd === "list_owner_drafts")?.args).toEqual({
      apiBaseUrl: expect.any(String),
      limit: 100,
    });
    expect(root.data.getState().ownerDraftItems).toHaveLength(1);
    shell.answer("list_owner_drafts", fail("net"));
    await tick(29_970);
    expect(shell.count("list_owner_drafts")).toBe(1);
    await tick(30);
    expect(shell.count("list_owner_drafts")).toBe(2);
    expect(root.data.getState().ownerDraftItems).toHaveLength(1);

    state().resetSession();
    await tick();
    expect(root.data.getState().ownerDraftItems).toEqual([]);
    await tick(60_000);
    expect(shell.count("list_owner_drafts")).toBe(2);
  });
});

describe("overview statistics", () => {
  it("forced when shown, every 5 min unforced, skipped within 60 s of the last successful start", async () => {
    const { shell, root } = await boot(signedInShell({ get_assistant_overview: ok({ today_invites: 2 }) }));
    root.overview.show("u-1");
    await tick(0);
    expect(shell.count("get_assistant_overview")).toBe(1);
    expect(root.data.getState().overview).toEqual({ today_invites: 2 });

    // A forced fetch (the completed count moved) 40 s before the next tick makes that tick skip.
    await tick(260_000);
    root.overview.fetch("u-1", true);
    await tick(0);
    expect(shell.count("get_assistant_overview")).toBe(2);
    await tick(40_000);
    expect(shell.count("get_assistant_overview")).toBe(2);
    await tick(300_000);
    await tick();
    expect(shell.count("get_assistant_overview")).toBe(3);

    // A failure keeps the numbers and does not count as a fetch.
    shell.answer("get_assistant_overview", fail("net"));
    root.overview.fetch("u-1", true);
    await tick(0);
    expect(root.data.getState().overview).toEqual({ today_invites: 2 });
    root.overview.fetch("u-1", false);
    expect(shell.count("get_assistant_overview")).toBe(4);

    root.overview.hide();
    await tick(900_000);
    expect(shell.count("get_assistant_overview")).toBe(4);
  });

  it.each([
    ["while one is in flight", { hold: true }, 0],
    ["within a second of the last start", ok({ today_invites: 1 }), 400],
  ] as const)("forcing %s marks one follow-up, sent once both have passed", async (_, first, settledAt) => {
    const { shell, root } = await boot(signedInShell({ get_assistant_overview: first }));
    root.overview.show("u-1");
    await tick(settledAt);
    shell.answer("get_assistant_overview", ok({ today_invites: 9 }));
    for (let i = 0; i < 50; i++) {
      root.overview.fetch("u-1", true);
      await tick(10);
    }
    expect(shell.count("get_assistant_overview")).toBe(1);
    if (shell.held().length > 0) {
      await tick(2_000);
      expect(shell.count("get_assistant_overview")).toBe(1);
      shell.release("get_assistant_overview", ok({ today_invites: 1 }));
    }
    await tick(1_000);
    expect(shell.count("get_assistant_overview")).toBe(2);
    expect(root.data.getState().overview).toEqual({ today_invites: 9 });
    await tick(5_000);
    expect(shell.count("get_assistant_overview")).toBe(2);
  });

  it("signed out: nothing is sent and the statistics are null", async () => {
    const { shell, root } = await boot(signedOutShell());
    root.data.setState({ overview: { today_invites: 1 }, lastOverviewFetchAt: 5 });
    root.overview.show("");
    expect(root.data.getState()).toMatchObject({ overview: null, lastOverviewFetchAt: 0 });
    root.overview.fetch("", true);
    expect(shell.count("get_assistant_overview")).toBe(0);
  });
});

describe("window activity", () => {
  it("a pointer-down, key-down or focus on the page is an interaction", async () => {
    fakeShell(signedOutShell());
    const target = new EventTarget();
    const store = createPageStore();
    const root = new RootController(store, { interactionTarget: target });
    root.start();
    await tick();
    for (const kind of ["pointerdown", "keydown", "focus"]) {
      await tick(1_000);
      target.dispatchEvent(new Event(kind));
      expect(store.getState().windowActivity.lastInteractionAt).toBe(Date.now());
    }
    root.stop();
    await tick(1_000);
    target.dispatchEvent(new Event("keydown"));
    expect(store.getState().windowActivity.lastInteractionAt).toBe(Date.now() - 1_000);
  });

  it("a subscription completed after its set was ended is ended at once", async () => {
    const { shell, state } = await boot(signedOutShell());
    shell.answer("plugin:event|listen", (args) => (args.event === "deep-link-received" ? { hold: true } : ok(900)));
    state().setAuth(authRecord());
    await tick();
    expect(shell.held()).toEqual(["plugin:event|listen"]);
    // Another change of the signed-in record ends the set before the held subscription completes.
    state().setAuth(null);
    await tick();
    shell.release("plugin:event|listen", ok(4242));
    await tick();
    expect(shell.calls.filter((c) => c.cmd === "plugin:event|unlisten" && c.args.eventId === 4242)).toHaveLength(1);
  });

  it("follows the shell's window events", async () => {
    const { shell, state } = await boot(signedOutShell());
    shell.emit("main-window-hidden", {});
    expect(state().windowActivity.visible).toBe(false);
    await tick(1_000);
    shell.emit("main-window-opened", {});
    expect(state().windowActivity).toEqual({ visible: true, lastOpenedAt: Date.now(), lastInteractionAt: Date.now() });
  });
});
