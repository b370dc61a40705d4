import type { ElementType, HTMLAttributes } from "react";
import { cn } from "./cn";

export type TextVariant = "page-title" | "kicker" | "label" | "ui" | "body" | "avatar" | "stat";
export type TextTone =
  | "primary"
  | "secondary"
  | "muted"
  | "inverse"
  | "success"
  | "warning"
  | "danger"
  | "info";
export type TextWeight = "regular" | "medium" | "semibold";

const VARIANTS: Record<TextVariant, string> = {
  "page-title": "typo-page-title",
  kicker: "typo-kicker",
  label: "typo-label",
  ui: "typo-ui",
  body: "typo-body",
  avatar: "typo-avatar",
  stat: "typo-stat",
};

export const TONES: Record<TextTone, string> = {
  primary: "text-app-text-primary",
  secondary: "text-app-text-secondary",
  muted: "text-app-text-muted",
  inverse: "text-app-text-inverse",
  success: "text-app-success-fg",
  warning: "text-app-warning-fg",
  danger: "text-app-danger-fg",
  info: "text-app-info-fg",
};

const WEIGHTS: Record<TextWeight, string> = {
  regular: "font-normal",
  medium: "font-medium",
  semibold: "font-semibold",
};

export interface TextOptions {
  variant?: TextVariant;
  tone?: TextTone;
  weight?: TextWeight;
  mono?: boolean;
  truncate?: boolean;
}

export interface TextProps extends TextOptions, HTMLAttributes<HTMLElement> {
  as?: ElementType;
}

export function textClasses(
  { variant = "body", tone = "primary", weight = "regular", mono = false, truncate = false }: TextOptions,
  extra?: string,
) {
  return cn(VARIANTS[variant], TONES[tone], WEIGHTS[weight], mono && "font-mono", truncate && "truncate", extra);
}

export function Text({ as: Element = "p", variant, tone, weight, mono, truncate, className, ...rest }: TextProps) {
  return <Element className={textClasses({ variant, tone, weight, mono, truncate }, className)} {...rest} />;
}
