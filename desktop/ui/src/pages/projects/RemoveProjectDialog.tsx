import { useState } from "react";
import { useNavigate } from "react-router";
import { useTranslation } from "react-i18next";
import * as RadioGroup from "@radix-ui/react-radio-group";
import { Modal } from "../../components/Modal";
import { RadioLine } from "../../components/ChoiceLine";
import { notice, showToast } from "../../components/toast";
import { errorText } from "../../services/command";
import { removeProject, refreshProjectsEverywhere } from "../../projects/operations";
import type { RemoveDialogTexts } from "../../store/dialogs";
import type { Project } from "../../projects/types";

export function RemoveProjectDialog(props: {
  project: Project;
  texts: RemoveDialogTexts;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { project, texts, onClose } = props;
  const [choice, setChoice] = useState<"keep" | "clear">("keep");

  const confirm = async () => {
    onClose();
    navigate("/");
    try {
      await removeProject(project.id, choice === "keep");
      showToast({ title: texts.success });
      refreshProjectsEverywhere();
    } catch (err) {
      const text = errorText(err);
      if (text) notice.error(text);
      else console.error("remove project", err);
    }
  };

  return (
    <Modal
      open
      title={texts.title}
      onClose={onClose}
      width={440}
      footer={
        <>
          <button className="button" onClick={onClose}>
            {t("Cancel")}
          </button>
          <button
            className={choice === "keep" ? "button primary" : "button destructive"}
            onClick={confirm}
            data-testid="remove-confirm"
          >
            {texts.confirm}
          </button>
        </>
      }
    >
      <p className="modal-text">{texts.description}</p>
      <RadioGroup.Root
        className="radio-group"
        value={choice}
        onValueChange={(v) => setChoice(v as "keep" | "clear")}
      >
        <RadioLine value="keep" testId="remove-keep">
          <span>{t("Keep commit history")}</span>
        </RadioLine>
        <RadioLine value="clear" testId="remove-clear" className="destructive-text">
          <span>{t("Clear commit history (irreversible)")}</span>
        </RadioLine>
      </RadioGroup.Root>
    </Modal>
  );
}
