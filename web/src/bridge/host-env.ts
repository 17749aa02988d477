// The real surroundings of the main window's bridge and updater: the host's
// commands and events, the web view's network state, and the shell's
// updater operations. Kept apart from the bridge so that its rules run the
// same under the fake host of the tests.

import * as commands from "../commands";
import { listen } from "../ipc";
import { checkForUpdate, downloadAndInstallUpdate, restartProgram } from "../shell";
import { CommandBridge, type BridgeEnv } from "./bridge";
import { UpdateController, type UpdaterShell } from "./update-controller";

export const UPDATE_CHECK_DELAY_MS = 3_000;

function randomUuid(): string {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6]! & 0x0f) | 0x40;
  b[8] = (b[8]! & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export function hostBridgeEnv(currentRoute: () => string, overrides: Partial<BridgeEnv> = {}): BridgeEnv {
  return {
    commands,
    listen,
    online: () => navigator.onLine !== false,
    currentRoute,
    randomUuid,
    ...overrides,
  };
}

// Creates and starts the main window's bridge; the caller ends it with the view.
export function startMainBridge(currentRoute: () => string, overrides: Partial<BridgeEnv> = {}): CommandBridge {
  const bridge = new CommandBridge(hostBridgeEnv(currentRoute, overrides));
  void bridge.start().catch((error) => console.warn("Starting the command bridge failed", error));
  return bridge;
}

export function hostUpdaterShell(notify: (message: string) => void = (m) => window.alert(m)): UpdaterShell {
  return {
    check: checkForUpdate,
    downloadAndInstall: downloadAndInstallUpdate,
    restart: restartProgram,
    confirm: async (question) => window.confirm(question),
    notify,
  };
}

// The updater of the main view, with its first check a moment after the
// view is shown (a failure is only logged). Answers the controller and the
// function that cancels a check not yet started.
export function startUpdater(shell: UpdaterShell = hostUpdaterShell()): { controller: UpdateController; stop: () => void } {
  const controller = new UpdateController(shell);
  const timer = setTimeout(() => {
    controller.check().catch((error) => console.warn("Checking for an update failed", error));
  }, UPDATE_CHECK_DELAY_MS);
  return { controller, stop: () => clearTimeout(timer) };
}
