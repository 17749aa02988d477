// The main window's module: the main application.
import type { ViewKind } from "../boot";
import { renderMainView } from "../views/main-view";

export function mount(root: HTMLElement, _view: ViewKind): void {
  renderMainView(root);
}
