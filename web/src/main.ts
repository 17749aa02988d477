// Entry module of every window: chooses the view by the window's label.

import "./style.css";
import { applyTheme, documentClasses, registerServiceWorker, storedThemeMode, viewForLabel } from "./boot";
import { windowLabel } from "./ipc";
import { renderFloatingView } from "./views/floating-view";
import { renderMainView } from "./views/main-view";

function start(): void {
  const root = document.getElementById("root");
  if (!root) throw new Error("Missing #root element");

  const view = viewForLabel(windowLabel());
  document.documentElement.classList.add(...documentClasses(view));

  if (view === "main") {
    renderMainView(root);
  } else {
    applyTheme(storedThemeMode(), "teal");
    renderFloatingView(root, view);
  }

  registerServiceWorker();
}

start();
