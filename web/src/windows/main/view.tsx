// The main window's top-level view: picks the screen for the route, shows
// the top bar with the account menu on the library screens, the notices,
// and takes Ctrl+Z / Ctrl+Shift+Z for undo and redo outside text fields.

import { useEffect } from "preact/hooks";
import type { UpdateController } from "../../bridge";
import { AccountMenu } from "./account-menu";
import type { MainApp } from "./app";
import { LibraryScreen } from "./library";
import { ImportScreen } from "./import-screen";
import { IMPORT_PATH, isSignInPath, libraryScope } from "./routes";
import {
  AppleCallbackScreen,
  LoginScreen,
  OnboardingScreen,
  SignupScreen,
  SubscribeScreen,
  TwoFactorScreen,
} from "./signin";

function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  const tag = target.tagName;
  if (tag === "TEXTAREA") return true;
  if (tag !== "INPUT") return false;
  const type = (target as HTMLInputElement).type;
  return !["button", "checkbox", "radio", "submit", "reset"].includes(type);
}

// The undo/redo key of an event, if it is one.
export function historyKey(e: Pick<KeyboardEvent, "ctrlKey" | "metaKey" | "shiftKey" | "altKey" | "key" | "target">): "undo" | "redo" | null {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return null;
  if (isTextField(e.target)) return null;
  const key = e.key.toLowerCase();
  if (key === "z") return e.shiftKey ? "redo" : "undo";
  if (key === "y" && !e.shiftKey) return "redo";
  return null;
}

function Notices({ app }: { app: MainApp }) {
  const notices = app.notices.value;
  return (
    <div class="notices" aria-live="polite" id="notices">
      {notices.map((n) => (
        <div class={`notice notice-${n.tone}`} role={n.tone === "error" ? "alert" : "status"} key={n.id}>
          <span>{n.text}</span>
          <button type="button" class="icon-button" aria-label="Dismiss" onClick={() => app.dismiss(n.id)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}

function SnapshotProgress({ records }: { records: number | null }) {
  return (
    <div class="snapshot-progress" id="snapshot-progress">
      <div class="progress" role="progressbar" aria-label="Downloading your library" />
      <span class="snapshot-count" aria-live="polite">
        {records ? `Downloading your library… ${records.toLocaleString()} items` : "Downloading your library…"}
      </span>
    </div>
  );
}

function SignInScreen({ app, path }: { app: MainApp; path: string }) {
  switch (path) {
    case "/2fa-verify":
      return <TwoFactorScreen app={app} />;
    case "/signup":
      return <SignupScreen app={app} />;
    case "/auth/apple/callback":
      return <AppleCallbackScreen app={app} />;
    case "/subscribe":
      return <SubscribeScreen app={app} />;
    default:
      return <LoginScreen app={app} />;
  }
}

export function MainView({ app, updater }: { app: MainApp; updater: UpdateController | null }) {
  const current = app.router.current.value;
  const path = app.router.route.path;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isSignInPath(app.router.route.path)) return;
      const action = historyKey(e);
      if (!action) return;
      e.preventDefault();
      void app.history(action);
    };
    const onHash = () => app.router.sync();
    window.addEventListener("keydown", onKey);
    window.addEventListener("hashchange", onHash);
    window.addEventListener("popstate", onHash);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("hashchange", onHash);
      window.removeEventListener("popstate", onHash);
    };
  }, [app]);

  let screen;
  if (isSignInPath(path)) screen = <SignInScreen app={app} path={path} key={path} />;
  else if (path === "/onboarding") screen = <OnboardingScreen app={app} />;
  else if (path === IMPORT_PATH || libraryScope(path))
    screen = (
      <div class="app-shell">
        <header class="topbar">
          <span class="brand">Tavrenlok</span>
          <AccountMenu app={app} updater={updater} />
        </header>
        {app.snapshotLoading.value ? <SnapshotProgress records={app.downloadedRecords.value} /> : null}
        {path === IMPORT_PATH ? <ImportScreen app={app} /> : <LibraryScreen app={app} />}
      </div>
    );
  else
    screen = (
      <main class="signin" data-screen="not-found">
        <section class="signin-card">
          <h1>Nothing here</h1>
          <p class="signin-subtitle">The address {current} is not a page of Tavrenlok.</p>
          <button type="button" class="primary" onClick={() => app.router.navigate("/all")}>
            Open my library
          </button>
        </section>
      </main>
    );

  return (
    <div class="main-app" data-route={path}>
      {screen}
      <Notices app={app} />
    </div>
  );
}
