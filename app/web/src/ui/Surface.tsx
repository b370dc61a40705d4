import type { HTMLAttributes } from "react";
import { cn } from "./cn";

export type SurfaceTone = "panel" | "surface" | "sidebar" | "ghost";
export type SurfacePadding = "none" | "md" | "lg";
export type SurfaceRadius = "none" | "sm" | "md" | "lg";
export type SurfaceShadow = "none" | "surface" | "soft";

const TONES: Record<SurfaceTone, string> = {
  panel: "bg-app-panel",
  surface: "bg-app-surface",
  sidebar: "bg-app-sidebar",
  ghost: "border-transparent bg-transparent",
};

const PADDINGS: Record<SurfacePadding, string> = {
  none: "",
  md: "px-app-panel-x py-app-panel-y",
  lg: "px-6 py-5",
};

const RADII: Record<SurfaceRadius, string> = {
  none: "rounded-none",
  sm: "rounded-app-sm",
  md: "rounded-app-md",
  lg: "rounded-app-lg",
};

const SHADOWS: Record<SurfaceShadow, string> = {
  none: "",
  surface: "shadow-surface",
  soft: "shadow-soft",
};

export interface SurfaceProps extends HTMLAttributes<HTMLDivElement> {
  tone?: SurfaceTone;
  padding?: SurfacePadding;
  radius?: SurfaceRadius;
  shadow?: SurfaceShadow;
}

export function Surface({
  tone = "surface",
  padding = "none",
  radius = "lg",
  shadow = "none",
  className,
  ...rest
}: SurfaceProps) {
  return (
    <div
      className={cn(
        "border border-app-border",
        TONES[tone],
        PADDINGS[padding],
        RADII[radius],
        SHADOWS[shadow],
        className,
      )}
      {...rest}
    />
  );
}
