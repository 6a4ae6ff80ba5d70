import { useState } from "react";
import { useTranslation } from "react-i18next";
import * as RadioGroup from "@radix-ui/react-radio-group";
import { Modal } from "../../components/Modal";
import { CheckboxLine, RadioLine } from "../../components/ChoiceLine";
import { useListen } from "../../services/events";
import { confirmClosing, handleCloseRequest, type ClosingMethod } from "./closing";

export const CLOSE_REQUEST_EVENT = "window_close_requested";

function ClosingDialog({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation();
  const [method, setMethod] = useState<ClosingMethod>("to_mini");
  const [remember, setRemember] = useState(false);
  const confirm = () => {
    onClose();
    confirmClosing(method, remember);
  };
  return (
    <Modal
      open
      title={t("Close Velmorant")}
      onClose={onClose}
      width={380}
      footer={
        <button className="button primary" onClick={confirm} data-testid="closing-confirm">
          {t("Confirm")}
        </button>
      }
    >
      <RadioGroup.Root
        className="radio-group"
        value={method}
        onValueChange={(v) => setMethod(v as ClosingMethod)}
      >
        <RadioLine value="to_mini" testId="closing-to-mini">
          <span>{t("Switch to Mini Mode")}</span>
        </RadioLine>
        <RadioLine value="exits_app" testId="closing-exit">
          <span>{t("Exit")}</span>
        </RadioLine>
      </RadioGroup.Root>
      <CheckboxLine checked={remember} onChange={setRemember} testId="closing-remember">
        <span>{t("Do not remind again")}</span>
      </CheckboxLine>
    </Modal>
  );
}

/** Answers the main window's close request with the closing behaviour. */
export function MainWindowClosing() {
  const [asking, setAsking] = useState(false);
  useListen(CLOSE_REQUEST_EVENT, () => handleCloseRequest(() => setAsking(true)));
  return asking ? <ClosingDialog onClose={() => setAsking(false)} /> : null;
}
