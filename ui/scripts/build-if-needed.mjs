// Builds the page unless ../dist already holds a build newer than every source file.
import { execSync } from "node:child_process";
import { existsSync, readdirSync, statSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const ui = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const built = join(ui, "..", "dist", "index.html");

function newestMtime(path) {
  const st = statSync(path);
  if (!st.isDirectory()) return st.mtimeMs;
  return Math.max(0, ...readdirSync(path).map((name) => newestMtime(join(path, name))));
}

const sources = ["src", "public", "index.html", "vite.config.ts", "package.json", "tsconfig.json"].map((p) => join(ui, p));
const stale = !existsSync(built) || sources.some((p) => existsSync(p) && newestMtime(p) > statSync(built).mtimeMs);

if (stale) {
  execSync("npm run build", { cwd: ui, stdio: "inherit" });
} else {
  console.log("dist is up to date; not rebuilding");
}
