// The window shell's own operations that the interface calls, beside the
// program's commands: hiding and dragging the calling window, and the
// updater. They travel over the same channel as the commands, under names
// of the form "shell:<facility>.<operation>", which the host checks against
// its permission table before it acts.
//
// Focus and blur of the own window are the page's ordinary DOM events.

import { invoke } from "./ipc";
import type { FoundUpdate } from "./bridge/update-controller";

export const SHELL_OPS = {
  hide: "shell:window.hide",
  startDragging: "shell:window.start_dragging",
  checkUpdate: "shell:updater.check",
  downloadAndInstall: "shell:updater.download_and_install",
  restart: "shell:process.restart",
} as const;

export function hideWindow(): Promise<void> {
  return invoke<null>(SHELL_OPS.hide).then(() => undefined);
}

export function startDragging(): Promise<void> {
  return invoke<null>(SHELL_OPS.startDragging).then(() => undefined);
}

export function checkForUpdate(): Promise<FoundUpdate | null> {
  return invoke<FoundUpdate | null>(SHELL_OPS.checkUpdate).then((found) => found ?? null);
}

// Installs the update that the last check found.
export function downloadAndInstallUpdate(_update: FoundUpdate): Promise<void> {
  return invoke<null>(SHELL_OPS.downloadAndInstall).then(() => undefined);
}

export function restartProgram(): Promise<void> {
  return invoke<null>(SHELL_OPS.restart).then(() => undefined);
}
