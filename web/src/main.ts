// Entry module of every window. It stays small: each window loads only its
// own view module, chosen by the window's label, so the launcher's first
// paint does not wait for the main application's code.

import "./styles/theme.css";
import { documentClasses, registerServiceWorker, viewForLabel, type ViewKind } from "./boot";
import { windowLabel } from "./ipc";
import { applyTheme, storedThemeMode } from "./theme";

type Mount = (root: HTMLElement, view: ViewKind) => void;

const VIEWS: Record<ViewKind, () => Promise<{ mount: Mount }>> = {
  main: () => import("./windows/main"),
  launcher: () => import("./windows/launcher"),
  menubar: () => import("./windows/menubar"),
  "composer-note": () => import("./windows/composer"),
  "composer-task": () => import("./windows/composer"),
};

async function start(): Promise<void> {
  const root = document.getElementById("root");
  if (!root) throw new Error("Missing #root element");

  const view = viewForLabel(windowLabel());
  document.documentElement.classList.add(...documentClasses(view));
  applyTheme(storedThemeMode(), "teal");

  // The composers' module loads on demand; until it is there they say so.
  const composer = view === "composer-note" || view === "composer-task";
  if (composer) root.textContent = "Loading…";
  const module = await VIEWS[view]();
  if (composer) root.textContent = "";
  module.mount(root, view);

  registerServiceWorker();
}

void start();
