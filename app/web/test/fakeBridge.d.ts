export interface FakeReply {
  ok: boolean;
  value: unknown;
  delayMs?: number;
}
export interface HeldReply {
  hold: true;
}
export type FakeEntry =
  | FakeReply
  | HeldReply
  | ((args: Record<string, unknown>) => FakeReply | HeldReply | Promise<FakeReply>);
export type FakeScript = Record<string, FakeEntry>;
export interface FakeBridge {
  calls: { cmd: string; args: Record<string, unknown> }[];
  // Replaces the script and forgets the calls, the subscriptions and any held call.
  setScript(script: FakeScript): void;
  // Replaces one command's entry, keeping everything else.
  answer(cmd: string, entry: FakeEntry): void;
  held(): string[];
  release(cmd: string, reply: FakeReply): void;
  count(cmd: string): number;
  subscriptions(): { event: string; eventId: number; handler: number }[];
  emit(event: string, payload: unknown): void;
}
