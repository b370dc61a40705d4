import { invoke } from "./bridge/bridge";

export type LogTarget = "frontend.auth" | "frontend.updater" | "frontend.bootstrap" | "frontend.app";

// Fire and forget: nothing waits for a log line, and a failed write only reaches the console.
function write(level: "info" | "error", target: LogTarget, message: string): void {
  invoke("write_app_log", { request: { level, target, message } }).catch((failure: unknown) => {
    console.error(`[logger:${target}]`, failure);
  });
}

export function causeText(cause: unknown): string {
  if (cause instanceof Error) return cause.stack ? `${cause.message}\n${cause.stack}` : cause.message;
  if (typeof cause === "string") return cause;
  try {
    // A cycle or a BigInt cannot become JSON; undefined and functions give no JSON at all.
    const json = JSON.stringify(cause);
    if (json !== undefined) return json;
  } catch {
    // fall through
  }
  return String(cause);
}

export function errorLine(message: string, cause?: unknown): string {
  return cause === undefined ? message : `${message}: ${causeText(cause)}`;
}

export interface AuthLogFields {
  userId?: string | null;
  username?: string | null;
  previousUserId?: string | null;
  source?: string | null;
  switched?: boolean | null;
}

export function authLine(action: string, fields: AuthLogFields = {}): string {
  const parts = [action];
  const named: [string, string | null | undefined][] = [
    ["user_id", fields.userId],
    ["username", fields.username],
    ["previous_user_id", fields.previousUserId],
    ["source", fields.source],
  ];
  for (const [name, value] of named) if (value) parts.push(`${name}=${value}`);
  if (typeof fields.switched === "boolean") parts.push(`switched=${fields.switched}`);
  return parts.join(" | ");
}

export function logInfo(target: LogTarget, message: string): void {
  write("info", target, message);
}

export function logError(target: LogTarget, message: string, cause?: unknown): void {
  let line: string;
  try {
    line = errorLine(message, cause);
  } catch {
    // A cause whose message or stack getter throws must not disturb the caller either.
    line = message;
  }
  write("error", target, line);
}

export function logAuth(action: string, fields?: AuthLogFields): void {
  write("info", "frontend.auth", authLine(action, fields));
}
