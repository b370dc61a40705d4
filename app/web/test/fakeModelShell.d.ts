import type { FakeReply } from "./fakeBridge";

export interface FakeModelSeed {
  configs?: unknown[];
  assignments?: Record<string, string>;
  agents?: { id: string; name: string }[];
  catalog?: unknown;
  testResult?: FakeReply;
}

export interface FakeModelShell {
  state: Required<FakeModelSeed> & { configs: Record<string, unknown>[] };
  hold(cmd: string): void;
  release(cmd: string, reply?: FakeReply): void;
  waiting(cmd: string): number;
  unhold(cmd: string): void;
  fail(cmd: string, text: string): void;
  pass(cmd: string): void;
}
