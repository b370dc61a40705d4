import type { ReactNode } from "react";
import { Text } from "./Text";

// The small muted title above a group of cards (overview, models).
export function SectionHeading({ children }: { children: ReactNode }) {
  return (
    <Text as="h2" variant="label" tone="muted" weight="medium" className="tracking-app-section">
      {children}
    </Text>
  );
}
