// What the page does first in every window: pick the view that the
// window's label names and mark the document for it.

export type ViewKind = "main" | "launcher" | "menubar" | "composer-note" | "composer-task";
export type FloatingViewKind = Exclude<ViewKind, "main">;

const FLOATING: ReadonlySet<string> = new Set(["launcher", "menubar", "composer-note", "composer-task"]);

// Any label outside the four floating windows shows the main application.
export function viewForLabel(label: string): ViewKind {
  return FLOATING.has(label) ? (label as ViewKind) : "main";
}

export function documentClasses(view: ViewKind): string[] {
  switch (view) {
    case "launcher":
      return ["launcher-window"];
    case "menubar":
      return ["menubar-window"];
    case "composer-note":
      return ["composer-window", "composer-note-window"];
    case "composer-task":
      return ["composer-window", "composer-task-window"];
    case "main":
      return [];
  }
}

export function registerServiceWorker(): void {
  if (!("serviceWorker" in navigator)) return;
  window.addEventListener("load", () => {
    navigator.serviceWorker
      .register("/service-worker.js", { scope: "/", updateViaCache: "none" })
      .catch((error: unknown) => console.warn("Service worker registration failed", error));
  });
}
