// Sign-in with Apple from the page's side: the authorization address handed
// to the host (which checks it and opens the browser), and the check of the
// callback route the browser flow comes back as. The nonce and state live in
// the page's session storage between the two.

import type { Route } from "./routes";

export const APPLE_AUTHORIZE_URL = "https://appleid.apple.com/auth/authorize";
export const APPLE_CLIENT_ID = "com.tavrenlok.desktop.signin.service";
export const APPLE_REDIRECT_URI = "https://api.tavrenlok.com/api/auth/apple/android/callback";
export const APPLE_CALLBACK_LINK = "tavrenlok://apple-auth/callback";

export const APPLE_NONCE_KEY = "tavrenlok.apple.nonce";
export const APPLE_STATE_KEY = "tavrenlok.apple.state";

export const APPLE_EXPIRED = "Apple sign-in expired. Please try again.";
export const APPLE_INVALID = "Apple did not return a valid sign-in response.";
export const APPLE_FAILED_PREFIX = "Apple sign-in failed: ";

const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

export function randomText(length: number, random: (n: number) => Uint8Array = secureBytes): string {
  const bytes = random(length);
  let out = "";
  // 62 symbols: bytes above the last whole multiple are redrawn to keep the draw even.
  let i = 0;
  let pool = bytes;
  while (out.length < length) {
    if (i >= pool.length) {
      pool = random(length);
      i = 0;
    }
    const b = pool[i++]!;
    if (b < 248) out += ALPHABET[b % 62];
  }
  return out;
}

function secureBytes(n: number): Uint8Array {
  const bytes = new Uint8Array(n);
  crypto.getRandomValues(bytes);
  return bytes;
}

export function base64UrlUnpadded(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

// Builds the address and keeps its nonce and state for the callback check.
export function appleAuthorizationUrl(storage: Pick<Storage, "setItem">, random?: (n: number) => Uint8Array): string {
  const nonce = randomText(32, random);
  const state = `web.${randomText(32, random)}.${base64UrlUnpadded(APPLE_CALLBACK_LINK)}`;
  storage.setItem(APPLE_NONCE_KEY, nonce);
  storage.setItem(APPLE_STATE_KEY, state);
  const params = new URLSearchParams({
    client_id: APPLE_CLIENT_ID,
    redirect_uri: APPLE_REDIRECT_URI,
    response_type: "code id_token",
    response_mode: "form_post",
    scope: "name email",
    nonce,
    state,
  });
  return `${APPLE_AUTHORIZE_URL}?${params.toString()}`;
}

export type AppleCallback =
  | { kind: "cancelled" }
  | { kind: "error"; message: string }
  | { kind: "login"; identityToken: string; nonce: string; name: string | null };

// The name Apple sends once, on the first sign-in: {"name": {firstName, lastName}}.
export function appleUserName(user: string | null): string | null {
  if (!user) return null;
  try {
    const parsed = JSON.parse(user) as { name?: { firstName?: unknown; lastName?: unknown } };
    const parts = [parsed?.name?.firstName, parsed?.name?.lastName].filter(
      (part): part is string => typeof part === "string" && part.trim().length > 0,
    );
    return parts.length ? parts.map((p) => p.trim()).join(" ") : null;
  } catch {
    return null;
  }
}

export function checkAppleCallback(route: Route, storage: Pick<Storage, "getItem"> | null): AppleCallback {
  const error = route.query.get("error");
  if (error) {
    if (error === "user_cancelled_authorize") return { kind: "cancelled" };
    return { kind: "error", message: APPLE_FAILED_PREFIX + error };
  }
  const read = (key: string) => {
    try {
      return storage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  };
  const storedState = read(APPLE_STATE_KEY);
  if (route.query.get("state") !== storedState || !storedState) return { kind: "error", message: APPLE_EXPIRED };
  const identityToken = route.query.get("id_token");
  const nonce = read(APPLE_NONCE_KEY);
  if (!identityToken || !nonce) return { kind: "error", message: APPLE_INVALID };
  return { kind: "login", identityToken, nonce, name: appleUserName(route.query.get("user")) };
}

export function forgetAppleAttempt(storage: Pick<Storage, "removeItem"> | null): void {
  try {
    storage?.removeItem(APPLE_NONCE_KEY);
    storage?.removeItem(APPLE_STATE_KEY);
  } catch {
    // storage unavailable: nothing kept
  }
}
