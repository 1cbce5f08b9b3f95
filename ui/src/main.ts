import "./styles.css";
import { boot } from "./app";
import { hasBridge } from "./bridge";

// In the dev server a plain browser has no native shell; a stand-in bridge
// makes the page usable there. Production builds drop this branch entirely.
if (import.meta.env.DEV && !hasBridge()) {
  const { installDevBridge } = await import("./dev/devBridge");
  installDevBridge();
}

boot();
