// The main window's view. For now it carries a diagnostic panel that proves
// the command channel both ways: an unknown command's error text comes back
// from the host, and host events are listed as they arrive.

import { CommandError, errorText, invoke, listen } from "../ipc";
import { element } from "./dom";

// Events the main window listens to.
export const MAIN_WINDOW_EVENTS = [
  "websocket-status",
  "websocket-sync",
  "composer-mutation",
  "google-auth-callback",
  "preview-deep-link-pending",
  "app-route-pending",
] as const;

// A name the host's command table does not hold.
export const PROBE_COMMAND = "nope";

async function probe(result: HTMLElement): Promise<void> {
  result.dataset.state = "pending";
  result.textContent = "…";
  try {
    const answer = await invoke(PROBE_COMMAND);
    result.dataset.state = "ok";
    result.textContent = JSON.stringify(answer);
  } catch (error) {
    result.dataset.state = "error";
    result.textContent = error instanceof CommandError ? error.message : errorText(error);
  }
}

function describePayload(payload: unknown): string {
  try {
    return JSON.stringify(payload) ?? "undefined";
  } catch {
    return String(payload);
  }
}

export function renderMainView(root: HTMLElement): void {
  const result = element("output", { id: "ipc-probe-result", "data-state": "idle" });
  const button = element("button", { id: "ipc-probe-button", type: "button" }, "Probe channel");
  const events = element("ol", { id: "ipc-events" });
  const listenStatus = element("p", { id: "ipc-listen-status" });

  button.addEventListener("click", () => void probe(result));

  root.append(
    element(
      "main",
      { class: "main-view" },
      element("h1", {}, "Tavrenlok"),
      element(
        "section",
        { class: "diagnostics", "aria-label": "Command channel" },
        element("h2", {}, "Command channel"),
        element("p", {}, button, " ", result),
        element("h2", {}, "Events"),
        listenStatus,
        events,
      ),
    ),
  );

  try {
    for (const name of MAIN_WINDOW_EVENTS) {
      listen(name, (payload) => {
        const item = element("li", { "data-event": name }, `${name} ${describePayload(payload)}`);
        events.append(item);
      });
    }
    listenStatus.textContent = `Listening to ${MAIN_WINDOW_EVENTS.length} events`;
  } catch (error) {
    listenStatus.textContent = errorText(error);
  }

  void probe(result);
}
