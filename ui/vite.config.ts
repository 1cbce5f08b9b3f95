import { defineConfig } from "vitest/config";

export default defineConfig({
  server: { host: "127.0.0.1", port: 5173, strictPort: true },
  build: {
    // The native build embeds whatever lands here, beside core/.
    outDir: "../dist",
    emptyOutDir: true,
    // One script and one style sheet: nothing split off, nothing inlined as data URLs.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  test: {
    environment: "jsdom",
    include: ["tests/unit/**/*.test.ts"],
  },
});
