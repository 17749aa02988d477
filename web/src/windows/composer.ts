// The composer window's module.
import type { ViewKind } from "../boot";
import { renderFloatingView } from "../views/floating-view";

export function mount(root: HTMLElement, view: ViewKind): void {
  if (view !== "main") renderFloatingView(root, view);
}
