import * as Dialog from "@radix-ui/react-dialog";
import type { ReactNode } from "react";
import { CloseIcon } from "./Icons";

export function Modal(props: {
  open: boolean;
  title: string;
  onClose: () => void;
  width?: number;
  children: ReactNode;
  footer?: ReactNode;
}) {
  return (
    <Dialog.Root open={props.open} onOpenChange={(o) => !o && props.onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="modal-overlay" />
        <Dialog.Content
          className="modal"
          style={{ maxWidth: props.width ?? 480 }}
          aria-describedby={undefined}
          onContextMenu={(e) => e.preventDefault()}
          // The dialog itself takes the focus, not its close cross (which would show a
          // focus ring on every opening); a field with its own autofocus keeps it.
          onOpenAutoFocus={(e) => {
            e.preventDefault();
            const box = e.currentTarget as HTMLElement;
            if (!box.contains(document.activeElement)) box.focus();
          }}
        >
          <div className="modal-header">
            <Dialog.Title className="modal-title">{props.title}</Dialog.Title>
            <Dialog.Close className="icon-button" aria-label="close">
              <CloseIcon size={16} />
            </Dialog.Close>
          </div>
          <div className="modal-body">{props.children}</div>
          {props.footer && <div className="modal-footer">{props.footer}</div>}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
