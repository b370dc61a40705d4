import { clsx, type ClassValue } from "clsx";
import { extendTailwindMerge } from "tailwind-merge";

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

// The page's own token names join the groups of the properties they set, so that of two classes of one
// group the later one wins; the type classes are a group of their own.
const merge = extendTailwindMerge<"typo">({
  extend: {
    theme: {
      spacing: [...SIZES, ...SPACINGS],
      radius: ["app-sm", "app-md", "app-lg"],
      shadow: ["surface", "soft"],
      tracking: ["app-section"],
    },
    classGroups: {
      typo: [{ typo: [...TYPO_CLASSES] }],
    },
  },
});

export function cn(...classes: ClassValue[]): string {
  return merge(clsx(classes));
}
