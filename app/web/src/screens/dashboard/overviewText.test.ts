import { describe, expect, it } from "vitest";
import { STATUS_CASES } from "../../../test/statusCases";
import { avatarInitial } from "./avatar";
import { flowStatus, lastAnswerText } from "./overviewText";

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
