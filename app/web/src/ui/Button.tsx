import type { ButtonHTMLAttributes } from "react";
import { cn } from "./cn";

export type ButtonVariant = "default" | "outline";
export type ButtonSize = "default" | "sm" | "lg";

const BASE =
  "inline-flex items-center justify-center gap-app-inline-gap whitespace-nowrap rounded-app-md border typo-ui " +
  "font-medium transition-colors focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring " +
  "focus-visible:ring-offset-2 focus-visible:ring-offset-background disabled:pointer-events-none disabled:opacity-50 " +
  "[&_svg]:pointer-events-none [&_svg]:shrink-0";

const VARIANTS: Record<ButtonVariant, string> = {
  default: "border-transparent bg-app-brand text-app-text-inverse hover:bg-app-brand-hover",
  outline:
    "border-app-border bg-app-panel text-app-text-secondary hover:bg-app-surface hover:text-app-text-primary",
};

const SIZES: Record<ButtonSize, string> = {
  default: "h-app-control px-app-button-x",
  sm: "h-8 px-3 rounded-app-sm typo-label",
  lg: "h-app-input px-app-button-lg-x typo-body",
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
}

export function buttonClasses(variant: ButtonVariant = "default", size: ButtonSize = "default", extra?: string) {
  return cn(BASE, VARIANTS[variant], SIZES[size], extra);
}

export function Button({ variant, size, className, type = "button", ...rest }: ButtonProps) {
  return <button type={type} className={buttonClasses(variant, size, className)} {...rest} />;
}
