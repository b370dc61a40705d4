import { useEffect, useRef } from "react";

// While `open`, a press anywhere outside the returned element's subtree calls `close` (a popup menu
// closes without running anything).
export function useOutsidePress<T extends HTMLElement>(open: boolean, close: () => void) {
  const ref = useRef<T>(null);
  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (!ref.current?.contains(event.target as Node)) close();
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [open, close]);
  return ref;
}
