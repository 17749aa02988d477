// The main window's command bridge: see bridge.ts.
export { CommandBridge, isSignInRoute, SIGN_IN_ROUTES, HOST_CAPABILITIES, newClientId } from "./bridge";
export type { BridgeEnv, BridgeMessage } from "./bridge";
export { UpdateController } from "./update-controller";
export type { UpdaterShell, UpdateStatus, FoundUpdate } from "./update-controller";
export { boundedPagination } from "./paging";
export { hostBridgeEnv, startMainBridge, startUpdater, hostUpdaterShell, UPDATE_CHECK_DELAY_MS } from "./host-env";
