// The orchestration tests run the root on the fake page clock (Vitest's fake timers, Date included).
import { afterEach, beforeEach, vi } from "vitest";
import { RootController } from "../src/flows/root";
import { createPageStore } from "../src/store/pageStore";
import type { FakeScript } from "./fakeBridge";
import { fakeShell } from "./nodeBridge";

export const T0 = Date.UTC(2025, 0, 6, 9, 0, 0);
let root: RootController | undefined;

export function usePageClock(): void {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(T0);
  });
  afterEach(() => {
    root?.stop();
    root = undefined;
    vi.useRealTimers();
  });
}

export const tick = (ms = 20) => vi.advanceTimersByTimeAsync(ms);

// Awaits an operation while the page clock moves on, so that the fake shell's replies arrive.
export async function run<T>(operation: Promise<T>): Promise<T> {
  let done = false;
  void operation.finally(() => (done = true)).catch(() => undefined);
  for (let i = 0; i < 1_000 && !done; i++) await vi.advanceTimersByTimeAsync(1);
  return operation;
}

export function currentRoot(): RootController {
  if (!root) throw new Error("no root started");
  return root;
}

// Starts a root over a fresh store against the given shell and lets start-up run.
export async function boot(script: FakeScript) {
  root?.stop();
  const shell = fakeShell(script);
  const store = createPageStore();
  const started = new RootController(store);
  root = started;
  started.start();
  await tick();
  return { shell, store, root: started, state: () => store.getState() };
}
