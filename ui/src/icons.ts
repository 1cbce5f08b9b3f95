// Drawings placed in the page itself. The wordmark paths are shared with
// public/Logo_Varnel.svg so the dialog mark and the logo stay one design.

export const WORDMARK_VIEWBOX = "0 0 2453 220";

export const WORDMARK_PATHS: readonly string[] = [
  // V
  "M0 0H66L204 170L342 0H408L236 220H172Z",
  // A
  "M657 0H721L897 220H829L788 168H590L549 220H481ZM689 46L627 122H751Z",
  // R
  "M972 0H1186C1256 0 1296 34 1296 92C1296 140 1268 172 1220 181L1306 220H1214L1140 184H1024V220H972ZM1024 46V138H1184C1224 138 1244 122 1244 92C1244 62 1224 46 1184 46Z",
  // N
  "M1380 0H1434L1658 148V0H1710V220H1656L1432 72V220H1380Z",
  // E
  "M1794 0H2084V46H1846V86H2064V132H1846V174H2084V220H1794Z",
  // L
  "M2168 0H2220V174H2453V220H2168Z",
];

export function wordmarkSvg(width: number, height: number, fill: string): string {
  const paths = WORDMARK_PATHS.map((d) => `<path d="${d}"/>`).join("");
  return `<svg width="${width}" height="${height}" viewBox="${WORDMARK_VIEWBOX}" fill="${fill}" aria-hidden="true" focusable="false">${paths}</svg>`;
}

export const APPLE_MARK =
  '<svg width="18" height="18" viewBox="0 0 18 18" fill="#fff" aria-hidden="true" focusable="false">' +
  '<path d="M12.3 9.5c0-1.6 1.3-2.4 1.4-2.5-.8-1.1-2-1.3-2.4-1.3-1-.1-2 .6-2.5.6s-1.3-.6-2.2-.6C5.5 5.7 4.4 6.4 3.8 7.5c-1.2 2.1-.3 5.2.9 6.9.6.8 1.2 1.7 2.1 1.7.8 0 1.2-.5 2.2-.5s1.3.5 2.2.5c.9 0 1.5-.8 2-1.7.6-.9.9-1.8.9-1.9 0 0-1.8-.7-1.8-3z"/>' +
  '<path d="M10.7 4.5c.5-.6.8-1.4.7-2.2-.7 0-1.5.5-2 1.1-.4.5-.8 1.3-.7 2.1.8.1 1.5-.4 2-1z"/>' +
  "</svg>";

// The four-colour G: arcs of one ring, each in its colour, and the blue bar.
export const GOOGLE_MARK =
  '<svg width="18" height="18" viewBox="0 0 18 18" fill="none" stroke-width="3.2" aria-hidden="true" focusable="false">' +
  '<path d="M13.6 4.6A6.4 6.4 0 0 0 3.4 5.8" stroke="#EA4335"/>' +
  '<path d="M3.4 5.8A6.4 6.4 0 0 0 3.4 12.2" stroke="#FBBC05"/>' +
  '<path d="M3.4 12.2A6.4 6.4 0 0 0 14.6 12.2" stroke="#34A853"/>' +
  '<path d="M14.6 12.2A6.4 6.4 0 0 0 15.4 9" stroke="#4285F4"/>' +
  '<rect x="9" y="7.4" width="8" height="3.2" fill="#4285F4" stroke="none"/>' +
  "</svg>";

export const CHEVRON_DOWN =
  '<svg class="ws-combo-caret" width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">' +
  '<path d="M6 9l6 6 6-6"/>' +
  "</svg>";
