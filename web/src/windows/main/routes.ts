// The main window's routes: parsing an address into its path, query and
// fragment, the sign-in routes, the checks applied to what the host hands
// over, and the redirect to the sign-in page when the session is gone.
// Pure functions; the router (router.ts) keeps the current route.

export interface Route {
  path: string;
  query: URLSearchParams;
  fragment: URLSearchParams;
}

export const SIGN_IN_PATHS = ["/login", "/2fa-verify", "/signup", "/auth/apple/callback", "/subscribe", "/connect-safari"];

// The record kinds the library lists; "/<kind>" shows one of them.
export const KINDS = ["bookmark", "note", "task", "highlight", "file"] as const;
export type Kind = (typeof KINDS)[number];

// Where the library starts, and where a completed sign-in goes.
export const HOME = "/all";

export function parseRoute(address: string): Route {
  let rest = address.trim();
  let fragment = "";
  const hash = rest.indexOf("#");
  if (hash >= 0) {
    fragment = rest.slice(hash + 1);
    rest = rest.slice(0, hash);
  }
  let query = "";
  const mark = rest.indexOf("?");
  if (mark >= 0) {
    query = rest.slice(mark + 1);
    rest = rest.slice(0, mark);
  }
  let path = rest || "/";
  if (!path.startsWith("/")) path = `/${path}`;
  if (path.length > 1 && path.endsWith("/")) path = path.replace(/\/+$/, "") || "/";
  return { path, query: new URLSearchParams(query), fragment: new URLSearchParams(fragment) };
}

export function formatRoute(path: string, query?: Record<string, string | null | undefined>): string {
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(query ?? {})) if (value) params.set(key, value);
  const text = params.toString();
  return text ? `${path}?${text}` : path;
}

export function isSignInPath(path: string): boolean {
  return SIGN_IN_PATHS.includes(path);
}

// Control characters of any kind (C0, DEL, C1).
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

// A preview id from an address: 1 to 512 characters, none of them control
// characters. Anything else is no preview at all.
export function validPreview(value: string | null | undefined): string | null {
  if (typeof value !== "string") return null;
  if (value.length < 1 || value.length > 512 || CONTROL.test(value)) return null;
  return value;
}

// Where "AUTH_REQUIRED" sends the main window: the sign-in page, carrying
// the current address when it names a preview the user should come back to.
// None when already on a sign-in route.
export function loginRedirect(current: string): string | null {
  const route = parseRoute(current);
  if (isSignInPath(route.path)) return null;
  if (route.path === HOME && validPreview(route.query.get("preview")))
    return formatRoute("/login", { redirect: current });
  return "/login";
}

// The address a completed sign-in continues to: the "redirect" of the
// sign-in page when it is one of our own library addresses, else home.
export function afterSignIn(loginRoute: string): string {
  const redirect = parseRoute(loginRoute).query.get("redirect");
  if (!redirect || !redirect.startsWith("/") || redirect.startsWith("//")) return HOME;
  const target = parseRoute(redirect);
  if (isSignInPath(target.path)) return HOME;
  return redirect;
}

// The challenge of the second-factor page: "token" from the fragment, else
// from the query, else the copy the page kept in session storage.
export const TWO_FACTOR_STORAGE_KEY = "tavrenlok.twoFactorChallenge";

export function twoFactorChallenge(route: Route, storage: Pick<Storage, "getItem"> | null): string | null {
  const fromFragment = route.fragment.get("token");
  if (fromFragment) return fromFragment;
  const fromQuery = route.query.get("token");
  if (fromQuery) return fromQuery;
  try {
    return storage?.getItem(TWO_FACTOR_STORAGE_KEY) || null;
  } catch {
    return null;
  }
}

// What the library shows for a route.
export type LibraryScope =
  | { kind: "all" }
  | { kind: "trash" }
  | { kind: "archive" }
  | { kind: "objectType"; value: Kind }
  | { kind: "type"; value: string }
  | { kind: "collection"; id: string; smart: boolean }
  | { kind: "tag"; id: string };

// The import screen: a page of the signed-in window outside the library lists.
export const IMPORT_PATH = "/import";

const NON_LIBRARY = new Set([...SIGN_IN_PATHS, "/onboarding", IMPORT_PATH]);

export function libraryScope(path: string): LibraryScope | null {
  if (NON_LIBRARY.has(path)) return null;
  if (path === "/" || path === HOME) return { kind: "all" };
  if (path === "/trash") return { kind: "trash" };
  if (path === "/archive") return { kind: "archive" };
  const parts = path.slice(1).split("/");
  const decode = (text: string) => {
    try {
      return decodeURIComponent(text);
    } catch {
      return text;
    }
  };
  if (parts.length === 2 && parts[1]) {
    const id = decode(parts[1]);
    if (parts[0] === "collection") return { kind: "collection", id, smart: false };
    if (parts[0] === "smart_collection") return { kind: "collection", id, smart: true };
    if (parts[0] === "tag") return { kind: "tag", id };
    return null;
  }
  if (parts.length === 1 && parts[0]) {
    const name = decode(parts[0]);
    if ((KINDS as readonly string[]).includes(name)) return { kind: "objectType", value: name as Kind };
    return { kind: "type", value: name };
  }
  return null;
}
