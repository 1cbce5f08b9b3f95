import { defineConfig } from "vitest/config";

// Drives the built page in Debian's Chromium; one browser at a time keeps a small machine calm.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/browser/**/*.test.ts"],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
