import { create } from "zustand";
import type { Project } from "../projects/types";

export interface CreateDialogOptions {
  title?: string;
  presetName?: string;
  relinkId?: string;
  onDone?: () => void;
}

export interface RemoveDialogTexts {
  title: string;
  description: string;
  confirm: string;
  success: string;
}

interface DialogState {
  create: CreateDialogOptions | null;
  rename: Project | null;
  remove: { project: Project; texts: RemoveDialogTexts } | null;
  openCreate(opts?: CreateDialogOptions): void;
  openRename(p: Project): void;
  openRemove(p: Project, texts: RemoveDialogTexts): void;
  close(which: "create" | "rename" | "remove"): void;
}

export const useDialogs = create<DialogState>((set) => ({
  create: null,
  rename: null,
  remove: null,
  openCreate: (opts = {}) => set({ create: opts }),
  openRename: (p) => set({ rename: p }),
  openRemove: (project, texts) => set({ remove: { project, texts } }),
  close: (which) => set({ [which]: null } as Partial<DialogState>),
}));
