import { describe, expect, it, beforeEach } from "vitest";
import {
  APPLE_CALLBACK_LINK,
  APPLE_EXPIRED,
  APPLE_INVALID,
  APPLE_NONCE_KEY,
  APPLE_STATE_KEY,
  appleAuthorizationUrl,
  base64UrlUnpadded,
  checkAppleCallback,
} from "./apple";
import { Router } from "./router";
import {
  afterSignIn,
  libraryScope,
  loginRedirect,
  parseRoute,
  twoFactorChallenge,
  TWO_FACTOR_STORAGE_KEY,
  validPreview,
} from "./routes";

function memoryStorage(entries: Record<string, string> = {}) {
  const map = new Map(Object.entries(entries));
  return {
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
    removeItem: (k: string) => void map.delete(k),
    map,
  };
}

describe("Apple callback", () => {
  const stored = { [APPLE_STATE_KEY]: "web.abc.def", [APPLE_NONCE_KEY]: "n".repeat(32) };
  const cases: [string, string, Record<string, string>, ReturnType<typeof checkAppleCallback>][] = [
    ["cancelled by the user", "error=user_cancelled_authorize&state=web.abc.def", stored, { kind: "cancelled" }],
    ["another error", "error=invalid_request", stored, { kind: "error", message: "Apple sign-in failed: invalid_request" }],
    ["a state of another attempt", "state=web.other&id_token=t", stored, { kind: "error", message: APPLE_EXPIRED }],
    ["no attempt was started", "state=web.abc.def&id_token=t", {}, { kind: "error", message: APPLE_EXPIRED }],
    ["no id token", "state=web.abc.def", stored, { kind: "error", message: APPLE_INVALID }],
    ["no stored nonce", "state=web.abc.def&id_token=t", { [APPLE_STATE_KEY]: "web.abc.def" }, { kind: "error", message: APPLE_INVALID }],
    ["a valid answer", "state=web.abc.def&id_token=tok", stored, { kind: "login", identityToken: "tok", nonce: "n".repeat(32), name: null }],
    [
      "a valid answer with the user's name",
      `state=web.abc.def&id_token=tok&user=${encodeURIComponent(JSON.stringify({ name: { firstName: "Ann", lastName: "Lee" } }))}`,
      stored,
      { kind: "login", identityToken: "tok", nonce: "n".repeat(32), name: "Ann Lee" },
    ],
  ];
  it.each(cases)("%s", (_, query, storage, expected) => {
    expect(checkAppleCallback(parseRoute(`/auth/apple/callback?${query}`), memoryStorage(storage))).toEqual(expected);
  });

  it("builds the authorization address and keeps its nonce and state for the check", () => {
    const storage = memoryStorage();
    const url = new URL(appleAuthorizationUrl(storage));
    expect(url.origin + url.pathname).toBe("https://appleid.apple.com/auth/authorize");
    const p = url.searchParams;
    expect(p.get("client_id")).toBe("com.tavrenlok.desktop.signin.service");
    expect(p.get("redirect_uri")).toBe("https://api.tavrenlok.com/api/auth/apple/android/callback");
    expect(p.get("response_type")).toBe("code id_token");
    expect(p.get("response_mode")).toBe("form_post");
    expect(p.get("scope")).toBe("name email");
    expect(p.get("nonce")).toMatch(/^[A-Za-z0-9]{32}$/);
    const state = p.get("state")!;
    expect(state).toMatch(new RegExp(`^web\\.[A-Za-z0-9]{32}\\.${base64UrlUnpadded(APPLE_CALLBACK_LINK)}$`));
    expect(base64UrlUnpadded(APPLE_CALLBACK_LINK)).not.toMatch(/[=+/]/);
    expect(storage.map.get(APPLE_NONCE_KEY)).toBe(p.get("nonce"));
    expect(storage.map.get(APPLE_STATE_KEY)).toBe(state);
    // The answer to this very attempt passes the check.
    const back = parseRoute(`/auth/apple/callback?state=${encodeURIComponent(state)}&id_token=x`);
    expect(checkAppleCallback(back, storage).kind).toBe("login");
  });
});

describe("two-factor challenge", () => {
  const storage = memoryStorage({ [TWO_FACTOR_STORAGE_KEY]: "kept" });
  it.each([
    ["/2fa-verify?token=q#token=f", storage, "f"],
    ["/2fa-verify?token=q", storage, "q"],
    ["/2fa-verify", storage, "kept"],
    ["/2fa-verify", memoryStorage(), null],
    ["/2fa-verify", null, null],
  ])("%s", (address, store, expected) => {
    expect(twoFactorChallenge(parseRoute(address), store)).toBe(expected);
  });
});

describe("AUTH_REQUIRED redirect", () => {
  it.each([
    ["/all?preview=abc", "/login?redirect=%2Fall%3Fpreview%3Dabc"],
    ["/all", "/login"],
    ["/tag/t1", "/login"],
    [`/all?preview=${"x".repeat(513)}`, "/login"],
    ["/all?preview=a%01b", "/login"],
    ["/login?redirect=%2Fall", null],
    ["/2fa-verify#token=x", null],
    ["/signup", null],
  ])("from %s", (from, expected) => {
    expect(loginRedirect(from)).toBe(expected);
  });

  it("a completed sign-in goes back only to our own library addresses", () => {
    expect(afterSignIn("/login?redirect=%2Fall%3Fpreview%3Dabc")).toBe("/all?preview=abc");
    expect(afterSignIn("/login")).toBe("/all");
    expect(afterSignIn("/login?redirect=https%3A%2F%2Fevil.example")).toBe("/all");
    expect(afterSignIn("/login?redirect=%2F%2Fevil.example")).toBe("/all");
    expect(afterSignIn("/login?redirect=%2Flogin")).toBe("/all");
  });

  it("the router moves to the sign-in page, keeping the way back", () => {
    const router = new Router(noHost(), memoryAddress("/all?preview=p1"));
    router.authRequired();
    expect(router.current.value).toBe("/login?redirect=%2Fall%3Fpreview%3Dp1");
    router.authRequired();
    expect(router.current.value).toBe("/login?redirect=%2Fall%3Fpreview%3Dp1");
  });
});

describe("preview ids and library routes", () => {
  it("accepts 1 to 512 characters without control characters", () => {
    expect(validPreview("")).toBeNull();
    expect(validPreview("a")).toBe("a");
    expect(validPreview("x".repeat(512))).toHaveLength(512);
    expect(validPreview("x".repeat(513))).toBeNull();
    expect(validPreview("a\u0085b")).toBeNull();
    expect(validPreview("a\tb")).toBeNull();
    expect(validPreview("ünï code")).toBe("ünï code");
  });

  it.each([
    ["/all", { kind: "all" }],
    ["/", { kind: "all" }],
    ["/trash", { kind: "trash" }],
    ["/archive", { kind: "archive" }],
    ["/note", { kind: "objectType", value: "note" }],
    ["/article", { kind: "type", value: "article" }],
    ["/Sci%20Fi", { kind: "type", value: "Sci Fi" }],
    ["/collection/c%2F1", { kind: "collection", id: "c/1", smart: false }],
    ["/smart_collection/s1", { kind: "collection", id: "s1", smart: true }],
    ["/tag/t1", { kind: "tag", id: "t1" }],
    ["/login", null],
    ["/onboarding", null],
    ["/a/b/c", null],
  ])("%s", (path, expected) => {
    expect(libraryScope(parseRoute(path).path)).toEqual(expected);
  });
});

function noHost() {
  return {
    listen: () => () => {},
    takePendingPreview: async () => null,
    takePendingRoute: async () => null,
  };
}

function memoryAddress(start: string) {
  let current = start;
  return {
    read: () => current,
    write: (route: string) => void (current = route),
  };
}

describe("routes from the host", () => {
  let handlers: Record<string, (payload?: unknown) => void>;
  let preview: { entityId?: unknown } | null;
  let route: { route?: unknown } | null;
  let takes: string[];
  beforeEach(() => {
    handlers = {};
    takes = [];
    preview = null;
    route = null;
  });
  const host = () => ({
    listen: (event: string, handler: (payload: unknown) => void) => {
      handlers[event] = handler;
      return () => void delete handlers[event];
    },
    takePendingPreview: async () => (takes.push("preview"), preview),
    takePendingRoute: async () => (takes.push("route"), route),
  });

  it("subscribes first, then takes both pending values; a preview opens /all with it", async () => {
    preview = { entityId: "b 1" };
    const router = new Router(host(), memoryAddress("/login"));
    await router.start();
    expect(Object.keys(handlers).sort()).toEqual(["app-route-pending", "preview-deep-link-pending"]);
    expect(takes.sort()).toEqual(["preview", "route"]);
    expect(router.current.value).toBe("/all?preview=b+1");
  });

  it("a route event opens the route; an answer already taken (null) changes nothing", async () => {
    const router = new Router(host(), memoryAddress("/all"));
    await router.start();
    route = { route: "/tag/t9" };
    handlers["app-route-pending"]!();
    await new Promise((r) => setTimeout(r, 0));
    expect(router.current.value).toBe("/tag/t9");
    route = null;
    preview = null;
    handlers["preview-deep-link-pending"]!();
    handlers["app-route-pending"]!();
    await new Promise((r) => setTimeout(r, 0));
    expect(router.current.value).toBe("/tag/t9");
  });

  it("a preview id the address check refuses is not opened", async () => {
    preview = { entityId: "x".repeat(600) };
    const router = new Router(host(), memoryAddress("/all"));
    await router.start();
    expect(router.current.value).toBe("/all");
  });
});
