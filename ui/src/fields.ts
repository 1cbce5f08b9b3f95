// Readers for JSON payload fields: a missing, null or mistyped field reads as
// false, empty or absent, so no handler has to guard against odd engine output.
import type { Payload } from "./bridge";

export function flag(obj: Payload | null | undefined, key: string): boolean {
  return obj?.[key] === true;
}

export function text(obj: Payload | null | undefined, key: string): string {
  const value = obj?.[key];
  return typeof value === "string" ? value : "";
}

// The first non-empty text of the given candidates.
export function firstNonEmpty(...candidates: string[]): string {
  return candidates.find((c) => c !== "") ?? "";
}

// A count as plain decimal digits; anything that is not a finite number is 0.
export function count(obj: Payload | null | undefined, key: string): string {
  const value = obj?.[key];
  if (typeof value !== "number" || !Number.isFinite(value)) return "0";
  // BigInt keeps very large integers out of exponent notation.
  return Number.isInteger(value) ? BigInt(value).toString() : String(value);
}

// What a rejected command leaves us with: the shell rejects with the error text,
// our own flows throw Error objects whose text reads "Error: ...".
export function failureText(err: unknown): string {
  return String(err);
}
