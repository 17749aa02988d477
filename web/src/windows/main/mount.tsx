// Starts the main application in the page: the app state over the real
// host, the update controller, the view, and the start-up probe.

import { render } from "preact";
import { UpdateController, type UpdaterShell } from "../../bridge";
import * as commands from "../../commands";
import { CommandError, errorText, invoke, listen } from "../../ipc";
import { MainApp } from "./app";
import "./main.css";
import { MainView } from "./view";

export const UPDATE_CHECK_DELAY_MS = 3000;

// The shell's updater operations, where this build of the host offers them.
interface ShellUpdater {
  checkUpdate(): Promise<{ version: string } | null>;
  downloadAndInstall(update: unknown): Promise<void>;
  restart(): Promise<void>;
}

declare global {
  interface Window {
    __TAVRENLOK_UPDATER__?: ShellUpdater;
  }
}

export const UPDATES_UNAVAILABLE = "Updates are not available in this build.";

function updaterShell(app: MainApp): UpdaterShell {
  const shell = () => {
    const updater = window.__TAVRENLOK_UPDATER__;
    if (!updater) throw new Error(UPDATES_UNAVAILABLE);
    return updater;
  };
  return {
    check: async () => shell().checkUpdate(),
    downloadAndInstall: async (update) => shell().downloadAndInstall(update),
    restart: async () => shell().restart(),
    confirm: async (question) => window.confirm(question),
    notify: (message) => app.notify(message),
  };
}

// Events the main window listens to (the bridge's four and the router's two).
const MAIN_WINDOW_EVENTS = [
  "websocket-status",
  "websocket-sync",
  "composer-mutation",
  "google-auth-callback",
  "preview-deep-link-pending",
  "app-route-pending",
];
const KEPT_EVENTS = 50;

// The program's start-up check reads two hidden elements: the answer to an
// unknown command (it has to come back as the host's error text), and the
// latest events that reached this page, in order of arrival.
function probeChannel(root: HTMLElement): void {
  const out = document.createElement("output");
  out.id = "ipc-probe-result";
  out.hidden = true;
  out.dataset.state = "pending";
  const events = document.createElement("ol");
  events.id = "ipc-events";
  events.hidden = true;
  root.after(out, events);
  for (const name of MAIN_WINDOW_EVENTS) {
    try {
      listen(name, (payload) => {
        const item = document.createElement("li");
        let text: string;
        try {
          text = JSON.stringify(payload) ?? "undefined";
        } catch {
          text = String(payload);
        }
        item.textContent = `${name} ${text}`;
        events.append(item);
        while (events.childElementCount > KEPT_EVENTS) events.firstElementChild!.remove();
      });
    } catch {
      // no channel: nothing arrives to list
    }
  }
  invoke("nope").then(
    (answer) => {
      out.dataset.state = "ok";
      out.textContent = JSON.stringify(answer);
    },
    (error) => {
      out.dataset.state = "error";
      out.textContent = error instanceof CommandError ? error.message : errorText(error);
    },
  );
}

export function mountMainApp(root: HTMLElement): MainApp {
  const app = new MainApp({
    commands,
    listen,
    online: () => navigator.onLine,
    randomUuid: () => crypto.randomUUID(),
    log: (message, error) => console.warn(message, error ?? ""),
  });
  const updater = new UpdateController(updaterShell(app));
  render(<MainView app={app} updater={updater} />, root);
  probeChannel(root);
  void app.start().catch((error) => app.fail(error));
  setTimeout(() => {
    updater.check().catch((error) => console.warn("Update check failed", errorText(error)));
  }, UPDATE_CHECK_DELAY_MS);
  return app;
}
