// The wrappers against the host's command contract (command-contract.json,
// which the host's tests keep equal to its own): every command has a
// wrapper of its name, and what each wrapper puts on the channel carries
// exactly the arguments the host reads, of the types it reads them as.
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import contract from "./command-contract.json";
import * as commands from "./commands";
import { COMMAND_NAMES, type CommandName } from "./commands";
import type { CommandArgs, RawBody } from "./ipc";

interface ContractArg {
  name: string;
  type: string;
  optional: boolean;
}

interface Sent {
  name: string;
  args: CommandArgs | RawBody;
  headers?: Record<string, string>;
}

// One call of each wrapper with arguments of its parameter types.
const samples: Record<CommandName, () => Promise<unknown>> = {
  close_composer: () => commands.close_composer(),
  open_composer: () => commands.open_composer("note"),
  open_route_in_app: () => commands.open_route_in_app("/x"),
  take_pending_app_route: () => commands.take_pending_app_route(),
  take_pending_preview_deep_link: () => commands.take_pending_preview_deep_link(),
  open_library_item_in_app: () => commands.open_library_item_in_app("b1"),
  get_read_manifest: () => commands.get_read_manifest(),
  refresh_read_snapshot: () => commands.refresh_read_snapshot(),
  fetch_objects: () => commands.fetch_objects({ tableName: "bookmarks", ids: ["b1"] }),
  get_data: () => commands.get_data({ tableName: "bookmarks" }),
  list_user_settings: () => commands.list_user_settings(),
  rebuild_search_index: () => commands.rebuild_search_index(),
  search_library: () => commands.search_library("q"),
  upsert_dashboard_order: () =>
    commands.upsert_dashboard_order({ dashboardId: "d", bookmarkId: "b", sortOrder: 1 }),
  clear_clipboard_history: () => commands.clear_clipboard_history(),
  copy_clipboard_item: () => commands.copy_clipboard_item(1),
  delete_clipboard_item: () => commands.delete_clipboard_item(1),
  get_recent_assignments: () => commands.get_recent_assignments("tag_assigned"),
  get_recent_dashboards: () => commands.get_recent_dashboards(),
  get_recent_searches: () => commands.get_recent_searches(5),
  get_stats: () => commands.get_stats(),
  open_bookmark: () => commands.open_bookmark("https://example.org"),
  refresh_bookmarks: () => commands.refresh_bookmarks(),
  search_bookmarks: () => commands.search_bookmarks("q"),
  search_clipboard: () => commands.search_clipboard("q"),
  set_clipboard_enabled: () => commands.set_clipboard_enabled(true),
  set_clipboard_pinned: () => commands.set_clipboard_pinned(1, false),
  track_event: () => commands.track_event({ type: "open", id: "b1" }),
  clear_outbox: () => commands.clear_outbox(),
  history_action: () => commands.history_action("undo"),
  mutate: () => commands.mutate({ object: "bookmarks", operation: "update", data: {} }),
  mutate_bulk: () =>
    commands.mutate_bulk({ object: "bookmarks", operation: "update", entityIds: ["b1"], data: {} }),
  mutate_cleanup: () => commands.mutate_cleanup({ object: "tags" }),
  mutate_compound: () =>
    commands.mutate_compound({ object: "tags", selectedIds: ["t1"], targetId: "t2" }),
  mutate_lifecycle: () =>
    commands.mutate_lifecycle({ object: "bookmarks", entityIds: ["b1"], action: "archive" }),
  mutate_move: () => commands.mutate_move({ object: "collections", entityIds: ["c1"], targetId: "c2" }),
  mutate_permanent_delete: () =>
    commands.mutate_permanent_delete({ object: "bookmarks", entityIds: ["b1"] }),
  get_auth_status: () => commands.get_auth_status(),
  save_session_token: () => commands.save_session_token("t"),
  start_apple_login: () => commands.start_apple_login("https://example.org/auth"),
  take_pending_google_auth_callback: () => commands.take_pending_google_auth_callback(),
  create_new_user: () => commands.create_new_user("a@example.org", "A"),
  disable_2fa: () => commands.disable_2fa("123456"),
  enable_2fa: () => commands.enable_2fa("123456"),
  generate_2fa: () => commands.generate_2fa(),
  get_2fa_status: () => commands.get_2fa_status(),
  get_current_user: () => commands.get_current_user(),
  get_sessions: () => commands.get_sessions(),
  initiate_email_login: () => commands.initiate_email_login("a@example.org"),
  login_with_apple: () => commands.login_with_apple("token", "nonce"),
  logout: () => commands.logout(),
  logout_sessions: () => commands.logout_sessions(["s1"]),
  recover_totp: () => commands.recover_totp("challenge", "backup"),
  regenerate_2fa_backup_codes: () => commands.regenerate_2fa_backup_codes("123456"),
  revoke_personal_access_token: () => commands.revoke_personal_access_token(7),
  start_google_login: () => commands.start_google_login(),
  verify_email_login: () => commands.verify_email_login("a@example.org", "code"),
  verify_totp: () => commands.verify_totp("challenge", "123456"),
  sync_mutations: () => commands.sync_mutations(),
  ws_connect: () => commands.ws_connect("client"),
  ws_disconnect: () => commands.ws_disconnect(),
  ws_reset_retries: () => commands.ws_reset_retries(),
  ws_status: () => commands.ws_status(),
  cancel_file_upload: () => commands.cancel_file_upload({ id: "f1" }),
  complete_file_upload: () =>
    commands.complete_file_upload({ id: "f1", fileName: "a.txt", contentType: "text/plain" }),
  download_backup: () => commands.download_backup({ key: "backups/1.json" }),
  download_file: () => commands.download_file({ url: "https://example.org/f" }),
  fetch_latest_read_modes_cmd: () => commands.fetch_latest_read_modes_cmd(),
  get_ai_reading_features: () => commands.get_ai_reading_features({ query: "q", type: "summary" }),
  get_batch_upload_urls: () => commands.get_batch_upload_urls({ batch: [{ _id: "f1" }] }),
  get_download_url: () => commands.get_download_url({ id: "f1" }),
  get_file_preview: () => commands.get_file_preview({ id: "f1" }),
  get_import_task_status: () => commands.get_import_task_status({ jobId: "j1" }),
  get_pending_import_refresh: () => commands.get_pending_import_refresh(),
  get_permanent_copy: () => commands.get_permanent_copy({ bookmarkId: "b1" }),
  get_read_mode: () => commands.get_read_mode({ bookmarkId: "b1" }),
  get_upload_url: () => commands.get_upload_url({ id: "f1", fileName: "a.txt" }),
  import_csv: () =>
    commands.import_csv({ files: [{ name: "a.csv", contentType: "text/csv", bytesBase64: "" }] }),
  refresh_ai_custom_properties: () => commands.refresh_ai_custom_properties({ url: "https://example.org" }),
  resume_pending_read_modes_cmd: () => commands.resume_pending_read_modes_cmd(),
  retry_import_tasks: () => commands.retry_import_tasks({ jobId: "j1" }),
  set_pending_import_refresh: () => commands.set_pending_import_refresh({ data: null }),
  similar: () => commands.similar({ id: "b1", type: "bookmark" }),
  suggest: () => commands.suggest({ id: "b1" }),
  trigger_backup: () => commands.trigger_backup(),
  upload_file_to_storage: () =>
    commands.upload_file_to_storage("https://storage.example/put", new Uint8Array([1, 2])),
};

const RECORD = /^[A-Z]\w*$/;

// Why `value` does not fit `type`, or null.
function typeFault(value: unknown, type: string): string | null {
  const fits =
    type === "any" ||
    (type === "string" && typeof value === "string") ||
    (type === "number" && typeof value === "number" && Number.isFinite(value)) ||
    (type === "boolean" && typeof value === "boolean") ||
    (type === "string[]" && Array.isArray(value) && value.every((v) => typeof v === "string")) ||
    (RECORD.test(type) && typeof value === "object" && value !== null && !Array.isArray(value));
  return fits ? null : `${JSON.stringify(value)} is not ${type}`;
}

// What is wrong with `sent` as a call of `command`, one line a fault.
function faults(command: { name: string; args: ContractArg[] }, sent: Sent): string[] {
  const out: string[] = [];
  if (sent.name !== command.name) out.push(`sent as ${sent.name}`);
  const bytes = command.args.some((a) => a.type === "bytes");
  if (bytes) {
    if (!(sent.args instanceof Uint8Array || sent.args instanceof ArrayBuffer)) out.push("sent no raw body");
    const declared = command.args.filter((a) => a.type === "header").map((a) => a.name);
    expect(Object.keys(sent.headers ?? {}).sort(), command.name).toEqual(declared.sort());
    return out;
  }
  const args = sent.args as Record<string, unknown>;
  for (const key of Object.keys(args)) {
    if (!command.args.some((a) => a.name === key)) out.push(`sends ${key}, which the host does not read`);
  }
  for (const a of command.args) {
    const value = args[a.name];
    if (value === undefined || value === null) {
      if (!a.optional) out.push(`leaves out ${a.name}`);
      continue;
    }
    const fault = typeFault(value, a.type);
    if (fault) out.push(`${a.name}: ${fault}`);
  }
  return out;
}

describe("command wrappers against the host's contract", () => {
  let sent: Sent[] = [];

  beforeEach(() => {
    sent = [];
    window.__TAVRENLOK_IPC__ = {
      invoke: async (name, args, headers) => {
        sent.push({ name, args, ...(headers ? { headers } : {}) });
        return null;
      },
      listen: () => () => {},
    };
  });
  afterEach(() => {
    delete window.__TAVRENLOK_IPC__;
  });

  it("names every command of the host, and no other", () => {
    const names = contract.commands.map((c) => c.name).sort();
    expect([...COMMAND_NAMES].sort()).toEqual(names);
    const exported = commands as unknown as Record<string, unknown>;
    for (const name of names) expect(typeof exported[name], name).toBe("function");
  });

  it("sends each command the arguments the host reads", async () => {
    const problems: string[] = [];
    for (const command of contract.commands) {
      sent = [];
      await samples[command.name as CommandName]();
      if (sent.length !== 1) {
        problems.push(`${command.name}: ${sent.length} calls`);
        continue;
      }
      for (const fault of faults(command, sent[0]!)) problems.push(`${command.name}: ${fault}`);
    }
    expect(problems).toEqual([]);
  });

  it("finds a wrapper that drifts from the contract", () => {
    const command = { name: "open_composer", args: [{ name: "kind", type: "string", optional: false }] };
    expect(faults(command, { name: "open_composer", args: { kind: 1, extra: true } })).toEqual([
      "sends extra, which the host does not read",
      "kind: 1 is not string",
    ]);
    expect(faults(command, { name: "open_composer", args: {} })).toEqual(["leaves out kind"]);
  });
});
