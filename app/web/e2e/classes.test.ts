// The page combines classes with only the class groups it uses; every class the built style sheet has
// must combine with every other as under the standard set of groups (with the page's token names).
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { extendTailwindMerge } from "tailwind-merge";
import { describe, expect, it } from "vitest";
import { TYPO_CLASSES, cn } from "../src/ui/cn";
import { DIST } from "./harness";

const styleSheet = readdirSync(join(DIST, "assets")).find((name) => name.endsWith(".css"))!;
const css = readFileSync(join(DIST, "assets", styleSheet), "utf8");
// Class selectors, unescaped: "hover\:bg-app-surface:hover" is the class "hover:bg-app-surface".
const classes = [...new Set([...css.matchAll(/\.((?:\\.|[\w-])+)/g)].map((m) => m[1].replace(/\\(.)/g, "$1")))];

const tokens = (prefix: string) =>
  [...css.matchAll(new RegExp(`--${prefix}-(app-[\\w-]+):`, "g"))].map((m) => m[1]);

const standard = extendTailwindMerge<"typo">({
  extend: {
    theme: {
      spacing: tokens("spacing"),
      radius: ["app-sm", "app-md", "app-lg"],
      shadow: ["surface", "soft"],
      tracking: ["app-section"],
    },
    classGroups: { typo: [{ typo: [...TYPO_CLASSES] }] },
  },
});

describe("class combination of the built style sheet's classes", () => {
  it("reads the style sheet's classes and the page's size and spacing names", () => {
    expect(classes).toEqual(expect.arrayContaining(["px-app-page-x", "md:flex-row", "typo-ui", "hover:bg-app-surface"]));
    expect(tokens("spacing")).toEqual(expect.arrayContaining(["app-control", "app-inline-gap"]));
  });

  it("keeps or drops each earlier class of every pair as the standard groups do", () => {
    const differing: string[] = [];
    for (const first of classes) {
      for (const second of classes) {
        const pair = `${first} ${second}`;
        if (cn(pair) !== standard(pair)) differing.push(`${pair}: ${cn(pair)} / ${standard(pair)}`);
      }
    }
    expect(differing).toEqual([]);
  });
});
