import type { HTMLAttributes, ReactNode } from "react";
import { cn } from "./cn";

export interface FieldProps extends HTMLAttributes<HTMLDivElement> {
  label: ReactNode;
  // The id of the control the label names.
  htmlFor: string;
  // Shown at the other end of the label's row.
  aside?: ReactNode;
}

export function Field({ label, htmlFor, aside, className, children, ...rest }: FieldProps) {
  return (
    <div className={cn("flex flex-col gap-app-field-gap", className)} {...rest}>
      <div className="flex items-center justify-between gap-app-inline-gap-sm">
        <label htmlFor={htmlFor} className="typo-ui font-medium text-app-text-primary">
          {label}
        </label>
        {aside}
      </div>
      {children}
    </div>
  );
}
