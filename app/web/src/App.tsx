import { LoadingView } from "./screens/LoadingView";
import { usePageStore } from "./store/pageStore";

export function App() {
  const screen = usePageStore((state) => state.screen);
  switch (screen) {
    case "loading":
      return <LoadingView />;
    default:
      return null;
  }
}
