// A stand-in for the native shell when the page runs in a plain browser under
// the dev server. It plays a tiny engine so both screens can be reached; from
// the console, `__VARNEL_DEV__.emit(event, payload)` sends any engine event.
import { installBridge, type VarnelBridge } from "../bridge";

type Handler = (payload: unknown) => void;

const ORGS = [
  { id: "org-1", name: "Acme Korea", locale: "ko-KR" },
  { id: "org-2", name: "Acme Global", locale: "en-US" },
  { id: "org-3", name: "Acme Japan", locale: "ja" },
];

export function installDevBridge(): void {
  const handlers = new Map<string, Set<Handler>>();
  let status: Record<string, unknown> = { evt: "status", loggedIn: false };

  const emit = (event: string, payload: unknown): void => {
    for (const handler of handlers.get(event) ?? []) handler(payload);
  };
  const later = (fn: () => void, ms = 400): void => void setTimeout(fn, ms);
  const pushStatus = (patch: Record<string, unknown>): void => {
    status = { ...status, ...patch };
    later(() => emit("engine-status", status));
  };
  const session = { jwt: "dev-token", email: "dev@example.com", name: "Dev User" };

  const bridge: VarnelBridge = {
    invoke(cmd, args) {
      console.debug("[dev bridge]", cmd, args);
      return new Promise((resolve, reject) => {
        switch (cmd) {
          case "app_version":
            return resolve("0.0.0-dev");
          case "check_update":
            return later(() => resolve(null), 600);
          case "install_update":
            later(() => emit("update-progress", { received: 3_000_000, total: 10_000_000 }), 200);
            return later(() => reject("dev server: nothing to install"), 900);
          case "update_status":
            return resolve({ notice: null, previous: "0.0.0-prev", takenBack: [] });
          case "go_back_update":
            return later(() => reject("dev server: nothing to go back to"), 900);
          case "google_login":
          case "apple_login":
          case "email_login_verify":
          case "password_login":
            return later(() => resolve(session), 800);
          case "email_login_request":
            return later(() => resolve(null));
          case "start_engine":
            pushStatus({ loggedIn: true, email: args["email"], name: args["name"], root: "/Users/dev/VARNEL" });
            later(() => emit("engine-org-select", { evt: "orgSelect", orgs: ORGS }), 700);
            return resolve(null);
          case "list_orgs":
            later(() => emit("engine-org-select", { evt: "orgSelect", orgs: ORGS }));
            return resolve(null);
          case "select_org":
            pushStatus({ orgId: args["orgId"], orgName: args["orgName"], orgLocale: args["orgLocale"] });
            return resolve(null);
          case "engine_logout":
            status = { evt: "status", loggedIn: false };
            return resolve(null);
          case "engine_retry":
            pushStatus({ rejected: false });
            return resolve(null);
          case "cancel_browser_signin":
            return resolve(true);
          case "open_signup":
          case "open_folder":
          case "window|set_title":
            if (cmd === "window|set_title") document.title = String(args["title"]);
            return resolve(null);
          default:
            return reject(`Command ${cmd} not found`);
        }
      });
    },
    listen(event, handler) {
      const set = handlers.get(event) ?? new Set<Handler>();
      set.add(handler);
      handlers.set(event, set);
      return Promise.resolve(() => void set.delete(handler));
    },
  };

  installBridge(bridge);
  (window as unknown as { __VARNEL_DEV__: unknown }).__VARNEL_DEV__ = { emit };
}
