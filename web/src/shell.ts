// The window shell's own operations that the pages may call (the host's
// permission table allows exactly these from the five windows), and the
// shell's focus events of the calling window. Each call acts on the
// calling window; failures reject with the host's error text.

import { invoke, listen, type EventHandler } from "./ipc";
import type { FoundUpdate, UpdaterShell } from "./bridge/update-controller";

export const hideWindow = (): Promise<void> => invoke("shell:window.hide");
export const showWindow = (): Promise<void> => invoke("shell:window.show");
export const focusWindow = (): Promise<void> => invoke("shell:window.set_focus");
export const startDragging = (): Promise<void> => invoke("shell:window.start_dragging");
export const toggleMaximize = (): Promise<void> => invoke("shell:window.toggle_maximize");

// The window's own focus changes.
export const onWindowFocus = (handler: EventHandler): (() => void) => listen("window-focus", handler);
export const onWindowBlur = (handler: EventHandler): (() => void) => listen("window-blur", handler);

// The updater: a check answers null or the update found; installing
// downloads, verifies its signature and replaces the program; the restart
// starts the new one. Download progress arrives as
// "update-download-progress" {received, total}.
export const checkForUpdate = (): Promise<FoundUpdate | null> => invoke("shell:updater.check");
export const downloadAndInstallUpdate = (): Promise<void> => invoke("shell:updater.download_and_install");
export const restartProgram = (): Promise<void> => invoke("shell:process.restart");

// The updater operations as the main window's update controller takes them;
// asking and telling the user stay with the view.
export function updaterShell(
  confirm: (question: string) => Promise<boolean>,
  notify: (message: string) => void,
): UpdaterShell {
  return {
    check: checkForUpdate,
    downloadAndInstall: () => downloadAndInstallUpdate(),
    restart: restartProgram,
    confirm,
    notify,
  };
}
