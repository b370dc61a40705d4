import { clsx, type ClassValue } from "clsx";
import { createTailwindMerge } from "tailwind-merge";

const SIZES = [
  "app-control",
  "app-input",
  "app-icon",
  "app-icon-md",
  "app-icon-sm",
  "app-avatar",
  "app-menu",
  "app-select-compact",
  "app-sidebar",
  "app-auth",
  "app-model-form",
];

const SPACINGS = [
  "app-page-x",
  "app-setup-x",
  "app-viewport",
  "app-panel-x",
  "app-control-x",
  "app-button-x",
  "app-button-lg-x",
  "app-page-y",
  "app-panel-y",
  "app-row-y",
  "app-section-gap",
  "app-form-gap",
  "app-form-fields-gap",
  "app-bottom-gap",
  "app-group-gap",
  "app-row-gap",
  "app-inline-gap",
  "app-inline-gap-sm",
  "app-field-gap",
];

export const TYPO_CLASSES = ["page-title", "stat", "body", "ui", "label", "kicker", "avatar"] as const;

type Definition = string | ((value: string) => boolean) | { [prefix: string]: Definition[] };

const isNumber = (value: string) => !!value && !Number.isNaN(Number(value));
// [value] and (--variable)
const isArbitrary = (value: string) => /^(\[.+\]|\(.+\))$/.test(value);
const isFraction = (value: string) => /^\d+\/\d+$/.test(value);
const isTshirtSize = (value: string) => /^(\d+(\.\d+)?)?(xs|sm|md|lg|xl)$/.test(value);
const isAny = () => true;

const SPACING: Definition[] = [isArbitrary, "px", isNumber, ...SIZES, ...SPACINGS];
const INSET: Definition[] = [isFraction, "full", "auto", ...SPACING];
const SIZING: Definition[] = [isFraction, "auto", "full", "screen", "min", "max", "fit", ...SPACING];
const OVERFLOW = ["auto", "hidden", "clip", "visible", "scroll"];
const ALIGN = ["start", "end", "center", "stretch", "baseline"];
const SIDES = ["t", "r", "b", "l"];

const one = (prefix: string, values: Definition[]): Definition[] => [{ [prefix]: values }];

// The groups of the classes the page uses, in the standard set's order where two share a prefix (a
// text size before a text colour): of two classes of one group the later one wins. The page's own token
// names join the groups of the properties they set; the type classes are a group of their own.
function classGroups(): Record<string, Definition[]> {
  const groups: Record<string, Definition[]> = {
    container: ["container"],
    display: ["block", "inline-block", "inline", "flex", "inline-flex", "grid", "inline-grid", "contents", "hidden"],
    overflow: one("overflow", OVERFLOW),
    "overflow-x": one("overflow-x", OVERFLOW),
    "overflow-y": one("overflow-y", OVERFLOW),
    position: ["static", "fixed", "absolute", "relative", "sticky"],
    inset: one("inset", INSET),
    top: one("top", INSET),
    right: one("right", INSET),
    bottom: one("bottom", INSET),
    left: one("left", INSET),
    visibility: ["visible", "invisible", "collapse"],
    z: one("z", [isNumber, "auto", isArbitrary]),
    "flex-direction": one("flex", ["row", "row-reverse", "col", "col-reverse"]),
    "flex-wrap": one("flex", ["nowrap", "wrap", "wrap-reverse"]),
    flex: one("flex", [isNumber, isFraction, "auto", "initial", "none", isArbitrary]),
    shrink: one("shrink", ["", isNumber, isArbitrary]),
    "grid-cols": one("grid-cols", [isNumber, "none", "subgrid", isArbitrary]),
    gap: one("gap", SPACING),
    "justify-content": one("justify", [...ALIGN, "between", "around", "evenly", "normal"]),
    "align-items": one("items", ALIGN),
    "align-self": one("self", ["auto", ...ALIGN]),
  };
  for (const side of ["", "x", "y", ...SIDES]) {
    groups["p" + side] = one("p" + side, SPACING);
    groups["m" + side] = one("m" + side, ["auto", ...SPACING]);
  }
  Object.assign(groups, {
    size: one("size", SIZING),
    w: one("w", SIZING),
    "min-w": one("min-w", ["none", ...SIZING]),
    "max-w": one("max-w", ["none", "prose", ...SIZING]),
    h: one("h", SIZING),
    "min-h": one("min-h", ["none", ...SIZING]),
    "max-h": one("max-h", ["none", ...SIZING]),
    "font-size": one("text", ["base", isTshirtSize]),
    "font-weight": one("font", [
      "thin",
      "extralight",
      "light",
      "normal",
      "medium",
      "semibold",
      "bold",
      "extrabold",
      "black",
    ]),
    "font-family": one("font", [isAny]),
    tracking: one("tracking", ["tighter", "tight", "normal", "wide", "wider", "widest", "app-section", isArbitrary]),
    leading: one("leading", ["none", "tight", "snug", "normal", "relaxed", "loose", ...SPACING]),
    "text-alignment": one("text", ["left", "center", "right", "justify", "start", "end"]),
    "text-color": one("text", [isAny]),
    "text-overflow": ["text-ellipsis", "text-clip"],
    truncate: ["truncate"],
    whitespace: one("whitespace", ["normal", "nowrap", "pre", "pre-line", "pre-wrap", "break-spaces"]),
    "bg-color": one("bg", [isAny]),
    rounded: one("rounded", ["", "none", "full", isTshirtSize, "app-sm", "app-md", "app-lg", isArbitrary]),
    "border-w": one("border", ["", isNumber]),
  });
  for (const side of ["x", "y", ...SIDES]) groups["border-w-" + side] = one("border-" + side, ["", isNumber]);
  Object.assign(groups, {
    "divide-y": one("divide-y", ["", isNumber]),
    "border-color": one("border", [isAny]),
    "divide-color": one("divide", [isAny]),
    "outline-style": one("outline", ["solid", "dashed", "dotted", "double", "none", "hidden"]),
    "outline-w": one("outline", ["", isNumber]),
    shadow: one("shadow", ["", "inner", "none", isTshirtSize, "surface", "soft", isArbitrary]),
    "ring-w": one("ring", ["", isNumber]),
    "ring-color": one("ring", [isAny]),
    "ring-offset-w": one("ring-offset", [isNumber]),
    "ring-offset-color": one("ring-offset", [isAny]),
    opacity: one("opacity", [isNumber, isArbitrary]),
    "backdrop-blur": one("backdrop-blur", ["", "none", isTshirtSize, isArbitrary]),
    transition: one("transition", ["", "all", "colors", "opacity", "shadow", "transform", "none", isArbitrary]),
    animate: one("animate", ["none", "spin", "ping", "pulse", "bounce", isArbitrary]),
    cursor: one("cursor", [isAny]),
    "pointer-events": one("pointer-events", ["auto", "none"]),
    select: one("select", ["none", "text", "all", "auto"]),
    "scroll-pb": one("scroll-pb", SPACING),
    typo: one("typo", [...TYPO_CLASSES]),
  });
  return groups;
}

// A class of the key's group removes the earlier classes of the listed groups.
const sides = (group: string, list: string[]) => list.map((side) => group + side);
const CONFLICTS: Record<string, string[]> = {
  inset: ["top", "right", "bottom", "left"],
  flex: ["shrink"],
  overflow: ["overflow-x", "overflow-y"],
  truncate: ["text-overflow", "overflow", "overflow-x", "overflow-y", "whitespace"],
  p: sides("p", ["x", "y", ...SIDES]),
  px: ["pr", "pl"],
  py: ["pt", "pb"],
  m: sides("m", ["x", "y", ...SIDES]),
  mx: ["mr", "ml"],
  my: ["mt", "mb"],
  size: ["w", "h"],
  "font-size": ["leading"],
  "border-w": sides("border-w-", ["x", "y", ...SIDES]),
  "border-w-x": ["border-w-r", "border-w-l"],
  "border-w-y": ["border-w-t", "border-w-b"],
};

// Only the groups above, not the whole standard set, which would be most of the library's bytes.
const merge = createTailwindMerge(() => ({
  cacheSize: 500,
  theme: {},
  classGroups: classGroups(),
  conflictingClassGroups: CONFLICTS,
  // A text size with a line height (text-sm/6) also sets the line height.
  conflictingClassGroupModifiers: { "font-size": ["leading"] },
  orderSensitiveModifiers: [
    "*",
    "**",
    "after",
    "backdrop",
    "before",
    "details-content",
    "file",
    "first-letter",
    "first-line",
    "marker",
    "placeholder",
    "selection",
  ],
}));

export function cn(...classes: ClassValue[]): string {
  return merge(clsx(classes));
}
