// The first of the script's modules to run, before the rendering library is even evaluated: the shell
// guard, then start-up's first requests, so that the window's title follows as early as the page can.
import { assertShell } from "./bridge/bridge";
import { sendStartupRequests } from "./flows/startupRequests";

// Outside the shell this throws and the script ends here: nothing renders and nothing is sent.
assertShell();

export const startupRequests = sendStartupRequests();
