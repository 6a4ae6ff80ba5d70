import { create } from "zustand";
import type { CommitRecord } from "./types";

/** Which commit dialog is open, for which commit. */
interface CommitDialogsState {
  remove: CommitRecord | null;
  exporting: CommitRecord | null;
  cover: CommitRecord | null;
  /** Bumped after a cover is stored, so the sidebar fetches it again. */
  coverVersion: number;
  bumpCover(): void;
  openDelete(c: CommitRecord): void;
  openExport(c: CommitRecord): void;
  openCover(c: CommitRecord): void;
  close(which: "remove" | "exporting" | "cover"): void;
}

export const useCommitDialogs = create<CommitDialogsState>((set) => ({
  remove: null,
  exporting: null,
  cover: null,
  coverVersion: 0,
  bumpCover: () => set((s) => ({ coverVersion: s.coverVersion + 1 })),
  openDelete: (c) => set({ remove: c }),
  openExport: (c) => set({ exporting: c }),
  openCover: (c) => set({ cover: c }),
  close: (which) => set({ [which]: null } as Partial<CommitDialogsState>),
}));
