// The account menu of the top bar: who is signed in, the sync status (the
// websocket's state and the changes still waiting to be pushed), a push on
// demand, the import screen, the update item with the update controller's
// texts, sign out.

import { useSignal } from "@preact/signals";
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import type { UpdateController } from "../../bridge";
import type { MainApp } from "./app";

export function syncLabel(app: Pick<MainApp, "wsStatus" | "syncRunning" | "pending" | "snapshotLoading">): string {
  if (app.snapshotLoading.value) return "Downloading your library…";
  if (app.syncRunning.value) return "Syncing…";
  const pending = app.pending.value;
  const status = app.wsStatus.value;
  const waiting = pending && pending > 0 ? ` · ${pending} ${pending === 1 ? "change" : "changes"} waiting` : "";
  if (status === "connected") return `Up to date${waiting}`;
  if (status === "connecting" || status === "reconnecting") return `Connecting…${waiting}`;
  return `Offline${waiting}`;
}

function syncTone(app: MainApp): string {
  if (app.snapshotLoading.value || app.syncRunning.value) return "busy";
  return app.wsStatus.value === "connected" ? "ok" : "off";
}

function useUpdater(updater: UpdateController | null): string {
  const [, setTick] = useState(0);
  useEffect(() => (updater ? updater.subscribe(() => setTick((n) => n + 1)) : undefined), [updater]);
  return updater ? updater.label() : "Check for updates";
}

// An entry of the menu: choosing it closes the menu first.
function MenuItem(props: { id: string; close(): void; onChoose(): void; disabled?: boolean; children: ComponentChildren }) {
  return (
    <button
      type="button"
      role="menuitem"
      id={props.id}
      disabled={props.disabled}
      onClick={() => {
        props.close();
        props.onChoose();
      }}
    >
      {props.children}
    </button>
  );
}

export function AccountMenu({ app, updater }: { app: MainApp; updater: UpdateController | null }) {
  const open = useSignal(false);
  const close = () => (open.value = false);
  const box = useRef<HTMLDivElement>(null);
  const updateLabel = useUpdater(updater);
  const user = app.user.value;
  const name = (typeof user?.name === "string" && user.name) || (typeof user?.email === "string" && user.email) || "Account";
  const email = typeof user?.email === "string" ? user.email : "";

  useEffect(() => {
    if (!open.value) return;
    const away = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) open.value = false;
    };
    const escape = (e: KeyboardEvent) => {
      if (e.key === "Escape") open.value = false;
    };
    document.addEventListener("mousedown", away);
    document.addEventListener("keydown", escape);
    return () => {
      document.removeEventListener("mousedown", away);
      document.removeEventListener("keydown", escape);
    };
  }, [open.value]);

  return (
    <div class="account" ref={box}>
      <span class={`sync-status sync-${syncTone(app)}`} id="sync-status" title="Sync status">
        <span class="sync-dot" aria-hidden="true" />
        {syncLabel(app)}
      </span>
      <button
        type="button"
        class="account-button"
        id="account-button"
        aria-haspopup="menu"
        aria-expanded={open.value}
        onClick={() => (open.value = !open.value)}
      >
        <span class="avatar" aria-hidden="true">
          {name.charAt(0).toUpperCase()}
        </span>
        <span class="account-name">{name}</span>
      </button>
      {open.value ? (
        <div class="menu" role="menu" id="account-menu">
          <div class="menu-user">
            <strong>{name}</strong>
            {email && email !== name ? <span>{email}</span> : null}
          </div>
          <div class="menu-sync">{syncLabel(app)}</div>
          <MenuItem id="menu-sync-now" close={close} onChoose={() => void app.bridge.request("FLUSH_OUTBOX").catch((e) => app.fail(e))}>
            Sync now
          </MenuItem>
          <MenuItem id="menu-import" close={close} onChoose={() => app.router.navigate("/import")}>
            Import…
          </MenuItem>
          <MenuItem
            id="menu-update"
            close={close}
            disabled={updater?.status === "checking" || updater?.status === "installing"}
            onChoose={() => void updater?.choose()}
          >
            {updateLabel}
          </MenuItem>
          <MenuItem id="menu-sign-out" close={close} onChoose={() => void app.signOut()}>
            Sign out
          </MenuItem>
        </div>
      ) : null}
    </div>
  );
}
