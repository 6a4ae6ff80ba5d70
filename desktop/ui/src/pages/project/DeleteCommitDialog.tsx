import { useTranslation } from "react-i18next";
import { Modal } from "../../components/Modal";
import { deleteCommit } from "./operations";
import type { CommitRecord } from "./types";

export function DeleteCommitDialog({ commit, onClose }: { commit: CommitRecord; onClose: () => void }) {
  const { t } = useTranslation();
  const confirm = () => {
    onClose();
    deleteCommit(commit.hash);
  };
  return (
    <Modal
      open
      title={t("Confirm delete commit?")}
      onClose={onClose}
      width={420}
      footer={
        <>
          <button className="button" onClick={onClose}>
            {t("Cancel")}
          </button>
          <button className="button destructive" onClick={confirm} data-testid="delete-commit-confirm">
            {t("Confirm")}
          </button>
        </>
      }
    >
      <p className="modal-text">{t("Commit will be deleted permanently. Continue?")}</p>
    </Modal>
  );
}
