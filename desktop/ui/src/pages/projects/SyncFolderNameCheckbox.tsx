import { useState } from "react";
import { useTranslation } from "react-i18next";
import { CheckboxLine } from "../../components/ChoiceLine";
import { LS, readBool, writeBool } from "../../services/storage";

/** Whether a new project name also renames its folder; the choice is remembered for the next dialog. */
export function useSyncFolderName(): [boolean, (sync: boolean) => void] {
  const [sync, setSync] = useState(() => readBool(LS.synchronizingChangesOnRenameProject));
  const change = (value: boolean) => {
    setSync(value);
    writeBool(LS.synchronizingChangesOnRenameProject, value);
  };
  return [sync, change];
}

export function SyncFolderNameCheckbox(props: { checked: boolean; onChange: (sync: boolean) => void; testId: string }) {
  const { t } = useTranslation();
  return (
    <CheckboxLine checked={props.checked} onChange={props.onChange} testId={props.testId}>
      <span>{t("Synchronizing changes to project folder names")}</span>
    </CheckboxLine>
  );
}
