import "./styles.css";
import { boot } from "./app";

// In the dev server a plain browser has no native shell; a stand-in bridge
// makes the page usable there. Production builds drop this branch entirely.
if (import.meta.env.DEV && !window.__VARNEL__) {
  const { installDevBridge } = await import("./dev/devBridge");
  installDevBridge();
}

boot();
