// Placeholder views of the launcher, the menu-bar panel and the composers.

import type { ViewKind } from "../boot";
import { element } from "./dom";

const HEADINGS: Record<Exclude<ViewKind, "main">, string> = {
  launcher: "Launcher",
  menubar: "Tavrenlok",
  "composer-note": "New Note",
  "composer-task": "New Task",
};

export function renderFloatingView(root: HTMLElement, view: Exclude<ViewKind, "main">): void {
  root.append(
    element(
      "main",
      { class: `floating-view ${view}-view` },
      element("h1", {}, HEADINGS[view]),
    ),
  );
}
