import type { HTMLAttributes, ReactNode } from "react";
import { cn } from "./cn";
import { Text, type TextTone, type TextVariant } from "./Text";

export type NoticeTone = "subtle" | "success" | "warning" | "danger" | "info";

const TONES: Record<NoticeTone, string> = {
  subtle: "text-app-text-secondary",
  success: "text-app-success-fg",
  warning: "text-app-warning-fg",
  danger: "text-app-danger-fg",
  info: "text-app-info-fg",
};

export interface NoticeProps extends HTMLAttributes<HTMLDivElement> {
  tone?: NoticeTone;
  icon?: ReactNode;
  // The message is `ui` text in the notice's tone unless the caller asks otherwise.
  messageVariant?: TextVariant;
  messageTone?: TextTone;
}

export function Notice({
  tone = "subtle",
  icon,
  messageVariant = "ui",
  messageTone,
  className,
  children,
  ...rest
}: NoticeProps) {
  return (
    <div className={cn("flex items-start gap-app-inline-gap", TONES[tone], className)} {...rest}>
      {icon}
      <Text variant={messageVariant} tone={messageTone ?? (tone === "subtle" ? "secondary" : tone)}>
        {children}
      </Text>
    </div>
  );
}
