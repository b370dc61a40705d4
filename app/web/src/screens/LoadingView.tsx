import { Surface } from "../ui/Surface";

export function LoadingView() {
  return (
    <div className="flex min-h-screen items-center justify-center bg-app-canvas p-4">
      <Surface
        tone="panel"
        padding="lg"
        radius="lg"
        shadow="surface"
        role="status"
        className="typo-body text-app-text-secondary"
      >
        正在载入岚序助手…
      </Surface>
    </div>
  );
}
