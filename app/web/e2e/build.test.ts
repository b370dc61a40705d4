import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { DIST } from "./harness";

describe("the build", () => {
  it("writes exactly the document, one script and one style sheet", () => {
    const assets = readdirSync(join(DIST, "assets")).sort();
    expect(readdirSync(DIST).sort()).toEqual(["assets", "index.html"]);
    expect(assets).toHaveLength(2);
    const script = assets.find((name) => name.endsWith(".js"))!;
    const sheet = assets.find((name) => name.endsWith(".css"))!;
    expect(script).toMatch(/^index-[\w-]{8}\.js$/);
    expect(sheet).toMatch(/^index-[\w-]{8}\.css$/);

    const html = readFileSync(join(DIST, "index.html"), "utf8");
    const lines = (part: string) =>
      html
        .match(new RegExp(`<${part}>([\\s\\S]*)</${part}>`))![1]
        .split("\n")
        .map((line) => line.trim())
        .filter(Boolean);
    expect(html).toMatch(/^<!doctype html>\n<html lang="zh-CN">\n/);
    expect(lines("head")).toEqual([
      '<meta charset="UTF-8" />',
      '<meta name="viewport" content="width=device-width, initial-scale=1.0" />',
      "<title>岚序助手</title>",
      `<script type="module" crossorigin src="/assets/${script}"></script>`,
      `<link rel="stylesheet" crossorigin href="/assets/${sheet}">`,
    ]);
    expect(lines("body")).toEqual(['<div id="app"></div>']);
  });
});
