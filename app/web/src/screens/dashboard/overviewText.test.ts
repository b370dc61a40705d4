import { describe, expect, it } from "vitest";
import { STATUS_CASES } from "../../../test/statusCases";
import { avatarInitial } from "./avatar";
import { flowStatus, lastAnswerText } from "./overviewText";

// The local calendar day as RFC 3339 writes it, and the local offset, so that a row means a local time.
const localDay = (year: number, month: number, day: number) =>
  `${year}-${String(month + 1).padStart(2, "0")}-${String(day).padStart(2, "0")}`;
function localOffset(): string {
  const minutes = -new Date(2025, 2, 5, 7, 4).getTimezoneOffset();
  const sign = minutes < 0 ? "-" : "+";
  const hh = String(Math.floor(Math.abs(minutes) / 60)).padStart(2, "0");
  return `${sign}${hh}:${String(Math.abs(minutes) % 60).padStart(2, "0")}`;
}

describe("last-answer text", () => {
  const now = new Date(2025, 2, 5, 18, 30);
  it.each([
    [undefined, "暂无"],
    [null, "暂无"],
    ["", "暂无"],
    ["not a time", "not a time"],
    [new Date(2025, 2, 5, 7, 4).toISOString(), "今天 07:04"],
    [new Date(2025, 2, 5, 0, 0).toISOString(), "今天 00:00"],
    [new Date(2025, 2, 4, 23, 59).toISOString(), "03/04 23:59"],
    [new Date(2024, 11, 31, 9, 5).toISOString(), "12/31 09:05"],
    // Only RFC 3339 date-times are times; everything else shows as it came.
    ["1", "1"],
    ["2025-03-05", "2025-03-05"],
    ["2025-03-05 07:04:00Z", "2025-03-05 07:04:00Z"],
    ["2025-03-05T07:04:00", "2025-03-05T07:04:00"],
    ["2025-03-05T07:04Z", "2025-03-05T07:04Z"],
    ["March 5, 2025 07:04", "March 5, 2025 07:04"],
    ["2025-13-05T07:04:00Z", "2025-13-05T07:04:00Z"],
    [new Date(2025, 2, 5, 7, 4).toISOString().replace("T", "t").replace("Z", "z"), "今天 07:04"],
    [new Date(2025, 2, 5, 7, 4, 59).toISOString().replace(".000Z", ".123456789Z"), "今天 07:04"],
    [`${localDay(2025, 2, 5)}T07:04:00.5${localOffset()}`, "今天 07:04"],
  ])("%s reads %s", (text, expected) => {
    expect(lastAnswerText(text, now)).toBe(expected);
  });
});

describe("flow status", () => {
  it.each(STATUS_CASES)("%j shows %s", (flow, label, tone) => {
    expect(flowStatus(flow)).toEqual({ label, tone });
  });
});

describe("avatar", () => {
  it.each([
    ["alice", "A"],
    ["张三", "张"],
    ["😀x", "😀"],
    ["", ""],
  ])("%s shows %s", (name, initial) => {
    expect(avatarInitial(name)).toBe(initial);
  });
});
