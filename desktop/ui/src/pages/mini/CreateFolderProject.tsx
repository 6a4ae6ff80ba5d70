import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Tip } from "../../components/Tip";
import { notice } from "../../components/toast";
import { invoke, errorText } from "../../services/command";
import { useListen } from "../../services/events";
import { useSetting, type Shortcuts } from "../../services/settings";
import { toMainMode, windowCall } from "../../services/window";
import { availabilityMessage, checkAvailability } from "../../projects/availability";
import { refreshProjectsEverywhere } from "../../projects/operations";
import { useProjectList } from "../../store/projectList";

export const CREATE_BUTTON_ID = "mini-create-project-button";

/** Links the detected folder as a project after the folder check. */
export function CreateFolderProject({ folder }: { folder: string }) {
  const { t } = useTranslation();
  const [shortcuts] = useSetting<Shortcuts>("shortcuts");
  const [message, setMessage] = useState("");
  useEffect(() => setMessage(""), [folder]);

  const create = async () => {
    const locations = useProjectList.getState().projects.map((p) => p.location);
    const check = checkAvailability(folder, locations);
    if (check.code !== "OK") {
      setMessage(availabilityMessage(check, t));
      return;
    }
    try {
      await invoke("initialize_repository", { directory: folder });
      notice.success(t("Create project successful"));
      refreshProjectsEverywhere();
    } catch (err) {
      const text = errorText(err);
      if (text) notice.error(text);
      else console.error("initialize_repository", err);
    }
  };

  const accel = shortcuts?.create_project ?? "";
  return (
    <div className="mini-create">
      <Tip content={accel || null}>
        <button id={CREATE_BUTTON_ID} type="button" className="button primary" onClick={create}>
          {t("Create Project")}
        </button>
      </Tip>
      {message && (
        <div className="availability-message" data-testid="mini-create-message">
          {message}
        </div>
      )}
    </div>
  );
}

/** `create_project` while the panel is shown: its create button, or the main window's dialog. */
export function useCreateProjectEvent(): void {
  useListen(
    "create_project",
    async () => {
      let visible = false;
      try {
        visible = (await windowCall("is_visible")) === true;
      } catch {
        visible = false;
      }
      if (!visible) return;
      const button = document.getElementById(CREATE_BUTTON_ID);
      if (button) button.click();
      else toMainMode(undefined, "create_project").catch((e) => console.error(e));
    },
    true,
    true,
  );
}
