import { create } from "zustand";
import type { CommitRecord } from "./types";

/** Which commit dialog is open, for which commit. */
interface CommitDialogsState {
  remove: CommitRecord | null;
  exporting: CommitRecord | null;
  cover: CommitRecord | null;
  openDelete(c: CommitRecord): void;
  openExport(c: CommitRecord): void;
  openCover(c: CommitRecord): void;
  close(which: "remove" | "exporting" | "cover"): void;
}

export const useCommitDialogs = create<CommitDialogsState>((set) => ({
  remove: null,
  exporting: null,
  cover: null,
  openDelete: (c) => set({ remove: c }),
  openExport: (c) => set({ exporting: c }),
  openCover: (c) => set({ cover: c }),
  close: (which) => set({ [which]: null } as Partial<CommitDialogsState>),
}));
