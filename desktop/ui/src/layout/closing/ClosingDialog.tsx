import { useState } from "react";
import { useTranslation } from "react-i18next";
import * as RadioGroup from "@radix-ui/react-radio-group";
import * as Checkbox from "@radix-ui/react-checkbox";
import { Modal } from "../../components/Modal";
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
        <label className="radio-line">
          <RadioGroup.Item className="radio" value="to_mini" data-testid="closing-to-mini">
            <RadioGroup.Indicator className="radio-indicator" />
          </RadioGroup.Item>
          <span>{t("Switch to Mini Mode")}</span>
        </label>
        <label className="radio-line">
          <RadioGroup.Item className="radio" value="exits_app" data-testid="closing-exit">
            <RadioGroup.Indicator className="radio-indicator" />
          </RadioGroup.Item>
          <span>{t("Exit")}</span>
        </label>
      </RadioGroup.Root>
      <label className="checkbox-line">
        <Checkbox.Root
          className="checkbox"
          checked={remember}
          data-testid="closing-remember"
          onCheckedChange={(c) => setRemember(c === true)}
        >
          <Checkbox.Indicator className="checkbox-indicator">✓</Checkbox.Indicator>
        </Checkbox.Root>
        <span>{t("Do not remind again")}</span>
      </label>
    </Modal>
  );
}

/** Answers the main window's close request with the closing behaviour. */
export function MainWindowClosing() {
  const [asking, setAsking] = useState(false);
  useListen(CLOSE_REQUEST_EVENT, () => handleCloseRequest(() => setAsking(true)));
  return asking ? <ClosingDialog onClose={() => setAsking(false)} /> : null;
}
