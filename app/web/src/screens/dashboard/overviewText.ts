// Texts of the overview that depend on data: the flow's status and the time of the last answer.
import type { InvitationAnswerFlowState } from "../../store/types";

export type StatusTone = "muted" | "success" | "warning" | "danger" | "info";

// A Map, so that a phase such as "toString" finds nothing of the object prototype.
const PHASES = new Map<string, { label: string; tone: StatusTone }>([
  ["running", { label: "正在运行", tone: "success" }],
  ["reconnecting", { label: "重连中", tone: "warning" }],
  ["error", { label: "异常", tone: "danger" }],
  ["starting", { label: "启动中", tone: "warning" }],
  ["stopped", { label: "已停止", tone: "muted" }],
]);

export function flowStatus(flow: Partial<InvitationAnswerFlowState> | null | undefined): { label: string; tone: StatusTone } {
  if (flow?.automation_paused === true) return { label: "已暂停", tone: "muted" };
  return PHASES.get(flow?.phase ?? "") ?? { label: "空闲", tone: "muted" };
}

const TODAY = new Intl.DateTimeFormat("zh-CN", { hour: "2-digit", minute: "2-digit", hourCycle: "h23" });
const OTHER_DAY = new Intl.DateTimeFormat("zh-CN", {
  month: "2-digit",
  day: "2-digit",
  hour: "2-digit",
  minute: "2-digit",
  hourCycle: "h23",
});

// An RFC 3339 date-time: "T" or "t", any fraction, then "Z", "z" or a numeric offset. Anything else (a bare
// number, a date alone) is no time to the page, whatever the engine's date parser would make of it.
const RFC3339 = /^(\d{4}-\d{2}-\d{2})[Tt](\d{2}:\d{2}:\d{2})(?:\.(\d+))?([Zz]|[+-]\d{2}:\d{2})$/;

function parseRfc3339(text: string): Date | null {
  const parts = RFC3339.exec(text);
  if (!parts) return null;
  const [, date, time, fraction = "", offset] = parts;
  // The date parser of the web view is asked only its own form: milliseconds, upper-case "Z".
  const millis = fraction.slice(0, 3).padEnd(3, "0");
  const parsed = new Date(`${date}T${time}.${millis}${offset.toUpperCase()}`);
  return Number.isNaN(parsed.getTime()) ? null : parsed;
}

export function lastAnswerText(lastSuccessAt: string | null | undefined, now: Date = new Date()): string {
  if (!lastSuccessAt) return "暂无";
  const time = parseRfc3339(lastSuccessAt);
  if (!time) return lastSuccessAt;
  const sameDay =
    time.getFullYear() === now.getFullYear() && time.getMonth() === now.getMonth() && time.getDate() === now.getDate();
  return sameDay ? `今天 ${TODAY.format(time)}` : OTHER_DAY.format(time);
}
