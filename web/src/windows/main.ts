// The main window's module: the main application with its router, command
// bridge, sign-in and library screens (windows/main/).
import type { ViewKind } from "../boot";
import { mountMainApp } from "./main/mount";

export function mount(root: HTMLElement, _view: ViewKind): void {
  mountMainApp(root);
}
