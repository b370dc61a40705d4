import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import viteConfig from "../vite.config";
import { buildInputs } from "../scripts/build-inputs.mjs";
import { buildConstants } from "../scripts/build-settings.mjs";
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

describe("the cached build", () => {
  const unset = {
    KESTRO_PLATFORM_API_BASE: undefined,
    KESTRO_RELEASE_BASE: undefined,
    KESTRO_TEST_UPDATE_TIMERS: undefined,
    NODE_ENV: undefined,
  };
  const base = { ...process.env, ...unset };

  it.each([
    ["KESTRO_PLATFORM_API_BASE", "http://127.0.0.1:1/api/v1"],
    ["KESTRO_RELEASE_BASE", "http://127.0.0.1:2"],
    ["KESTRO_TEST_UPDATE_TIMERS", "1"],
    ["NODE_ENV", "development"],
  ])("does not reuse dist/ when %s=%s differs", (name, value) => {
    expect(buildInputs({ ...base, [name]: value })).not.toBe(buildInputs(base));
  });

  it("reuses dist/ when only settings the build does not read differ", () => {
    expect(buildInputs({ ...base, KESTRO_TEST_UPDATE_TIMERS: "0", UNRELATED: "x" })).toBe(buildInputs(base));
  });

  it("bakes into the script exactly the settings it keys on", () => {
    const expected = Object.fromEntries(
      Object.entries(buildConstants(process.env)).map(([name, value]) => [name, JSON.stringify(value)]),
    );
    expect(viteConfig.define).toEqual(expected);
  });
});
