// The page's one state record; it lives as long as the page and nothing of it is persisted.
import type { Payload } from "./bridge";

export type Screen = "login" | "status";

export interface WorkspaceEntry {
  id: string;
  name: string;
  locale: string;
}

export const state: {
  currentScreen: Screen;
  lastStatus: Payload | null;
  appVersion: string;
  pendingOrgs: WorkspaceEntry[] | null;
  updateBusy: boolean;
  updateCheckSeq: number;
  // The release a way back would return to, as the core told at boot; null: none kept.
  previousVersion: string | null;
} = {
  currentScreen: "login",
  lastStatus: null,
  appVersion: "?",
  pendingOrgs: null,
  updateBusy: false,
  updateCheckSeq: 0,
  previousVersion: null,
};
