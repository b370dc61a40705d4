import { describe, expect, it } from "vitest";
import { buttonClasses } from "./Button";
import { cn } from "./cn";
import { textClasses } from "./Text";

const classes = (list: string) => new Set(list.split(" "));

describe("class combination", () => {
  it.each([
    // The page's own names join the groups of the properties they set.
    ["rounded-app-md rounded-app-sm", "rounded-app-sm"],
    ["h-app-control h-8", "h-8"],
    ["h-8 h-app-input", "h-app-input"],
    ["w-app-sidebar w-full", "w-full"],
    ["px-app-button-x px-3", "px-3"],
    ["gap-app-inline-gap gap-app-row-gap", "gap-app-row-gap"],
    ["shadow-surface shadow-soft", "shadow-soft"],
    ["shadow-sm shadow-surface", "shadow-surface"],
    ["tracking-wide tracking-app-section", "tracking-app-section"],
    ["text-app-text-secondary text-app-danger-fg", "text-app-danger-fg"],
    ["bg-app-panel bg-app-surface", "bg-app-surface"],
    ["size-app-icon size-app-icon-sm", "size-app-icon-sm"],
    // The type classes are one group, apart from line heights, font sizes and colours.
    ["typo-ui typo-label", "typo-label"],
    ["typo-body leading-none", "typo-body leading-none"],
    ["typo-body text-app-text-muted", "typo-body text-app-text-muted"],
    ["font-medium font-normal", "font-normal"],
    ["h-app-control w-app-menu", "h-app-control w-app-menu"],
    ["px-app-panel-x py-app-panel-y", "px-app-panel-x py-app-panel-y"],
  ])("%s -> %s", (input, output) => {
    expect(cn(input)).toBe(output);
  });

  it("drops empty and false entries", () => {
    expect(cn("a", false, "", null, undefined, "b")).toBe("a b");
  });

  it("lets options override the fixed look and the caller override both", () => {
    const small = classes(buttonClasses("default", "sm"));
    expect(small).toContain("rounded-app-sm");
    expect(small).toContain("typo-label");
    expect(small).not.toContain("rounded-app-md");
    expect(small).not.toContain("typo-ui");

    const regular = classes(buttonClasses("outline", "default", "font-normal px-5"));
    expect(regular).toContain("font-normal");
    expect(regular).not.toContain("font-medium");
    expect(regular).toContain("px-5");
    expect(regular).not.toContain("px-app-button-x");

    const text = classes(textClasses({ variant: "ui", tone: "danger", weight: "semibold" }, "typo-body"));
    expect(text).toEqual(classes("text-app-danger-fg font-semibold typo-body"));
  });
});
