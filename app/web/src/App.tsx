import type { RootController } from "./flows/root";
import { RootContext } from "./flows/RootContext";
import { SignInScreen } from "./screens/auth/SignInScreen";
import { Dashboard } from "./screens/dashboard/Dashboard";
import { LoadingView } from "./screens/LoadingView";
import { FirstModelScreen } from "./screens/setup/FirstModelScreen";
import { UpdatePrompt } from "./screens/UpdatePrompt";
import { usePageStore } from "./store/pageStore";

function Screen() {
  const screen = usePageStore((s) => s.screen);
  const signedIn = usePageStore((s) => s.auth !== null);
  switch (screen) {
    case "loading":
      return <LoadingView />;
    case "auth":
      return <SignInScreen />;
    case "setup":
      return <FirstModelScreen />;
    default:
      return signedIn ? <Dashboard /> : null;
  }
}

// The root is started by the page's entry before the first render.
export function App({ root }: { root: RootController }) {
  // While the prompt lies over the page, nothing behind it takes a press, a Tab or a key.
  const prompted = usePageStore((s) => s.updateState.promptVisible === true);
  return (
    <RootContext.Provider value={root}>
      <div className="contents" inert={prompted}>
        <Screen />
      </div>
      <UpdatePrompt />
    </RootContext.Provider>
  );
}
