export interface FakeReply {
  ok: boolean;
  value: unknown;
}
export type FakeScript = Record<
  string,
  FakeReply | ((args: Record<string, unknown>) => FakeReply | Promise<FakeReply>)
>;
export interface FakeBridge {
  calls: { cmd: string; args: Record<string, unknown> }[];
  setScript(script: FakeScript): void;
  subscriptions(): { event: string; eventId: number; handler: number }[];
  emit(event: string, payload: unknown): void;
}
