// The main window's router: the current route as a signal, mirrored into
// the address fragment so that the history buttons and a reload keep it,
// and the routes the host hands over (a pending preview link, a pending
// route) taken at start and whenever the host announces one.
// Single-threaded (the page's script thread).

import { signal } from "@preact/signals";
import { HOME, loginRedirect, parseRoute, validPreview, formatRoute, type Route } from "./routes";

export interface RouterHost {
  listen(event: string, handler: (payload: unknown) => void): () => void;
  takePendingPreview(): Promise<{ entityId?: unknown } | null>;
  takePendingRoute(): Promise<{ route?: unknown } | null>;
  log?(message: string, error?: unknown): void;
}

export const ROUTER_EVENTS = ["preview-deep-link-pending", "app-route-pending"] as const;

export class Router {
  readonly current = signal<string>(HOME);
  private readonly stops: (() => void)[] = [];

  constructor(
    private readonly host: RouterHost,
    private readonly address: { read(): string; write(route: string, replace: boolean): void } = fragmentAddress,
  ) {
    const start = this.address.read();
    this.current.value = start || HOME;
  }

  get route(): Route {
    return parseRoute(this.current.value);
  }

  navigate(route: string, options: { replace?: boolean } = {}): void {
    if (route === this.current.value) return;
    this.current.value = route;
    this.address.write(route, options.replace ?? false);
  }

  // The address changed outside the router (history buttons).
  sync(): void {
    const route = this.address.read() || HOME;
    if (route !== this.current.value) this.current.value = route;
  }

  // "AUTH_REQUIRED" anywhere: to the sign-in page, with the way back.
  authRequired(): void {
    const target = loginRedirect(this.current.value);
    if (target) this.navigate(target);
  }

  // Subscribes to the host's route events, then takes what is pending.
  async start(): Promise<void> {
    for (const event of ROUTER_EVENTS) {
      try {
        this.stops.push(
          this.host.listen(event, () => {
            void (event === "preview-deep-link-pending" ? this.takePreview() : this.takeRoute());
          }),
        );
      } catch (error) {
        this.host.log?.(`Subscribing to ${event} failed`, error);
      }
    }
    await Promise.all([this.takePreview(), this.takeRoute()]);
  }

  stop(): void {
    for (const stop of this.stops.splice(0)) stop();
  }

  async takePreview(): Promise<void> {
    let answer: { entityId?: unknown } | null = null;
    try {
      answer = await this.host.takePendingPreview();
    } catch (error) {
      this.host.log?.("Reading the pending preview failed", error);
      return;
    }
    const id = typeof answer?.entityId === "string" ? validPreview(answer.entityId) : null;
    if (id) this.navigate(formatRoute(HOME, { preview: id }));
  }

  async takeRoute(): Promise<void> {
    let answer: { route?: unknown } | null = null;
    try {
      answer = await this.host.takePendingRoute();
    } catch (error) {
      this.host.log?.("Reading the pending route failed", error);
      return;
    }
    if (typeof answer?.route === "string" && answer.route.startsWith("/")) this.navigate(answer.route);
  }
}

// The route lives in the fragment ("#/all?preview=x"): the page itself is
// served from one address and never navigates away from it.
export const fragmentAddress = {
  read(): string {
    const hash = window.location.hash;
    return hash.startsWith("#/") ? hash.slice(1) : "";
  },
  write(route: string, replace: boolean): void {
    const url = `${window.location.pathname}${window.location.search}#${route}`;
    if (replace) history.replaceState(null, "", url);
    else history.pushState(null, "", url);
  },
};
