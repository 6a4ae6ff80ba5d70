import { create } from "zustand";
import type { Project } from "../../projects/types";

/** The settings dialog and the per-project ignore editor of the main window. */
interface SettingsDialogState {
  open: boolean;
  ignoreProject: Project | null;
  openSettings(): void;
  closeSettings(): void;
  openProjectIgnore(p: Project): void;
  closeProjectIgnore(): void;
}

export const useSettingsDialog = create<SettingsDialogState>((set) => ({
  open: false,
  ignoreProject: null,
  openSettings: () => set({ open: true }),
  closeSettings: () => set({ open: false }),
  openProjectIgnore: (p) => set({ ignoreProject: p }),
  closeProjectIgnore: () => set({ ignoreProject: null }),
}));
