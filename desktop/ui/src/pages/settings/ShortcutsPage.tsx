import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../../services/command";
import { emit } from "../../services/events";
import { platform } from "../../services/platform";
import { settingsRead, shortcutSave, type ShortcutKey } from "../../services/settings";
import { shortcutDisplay } from "../../utils/format";
import { CloseIcon } from "../../components/Icons";
import { SettingsRow } from "./Controls";
import { recordKey } from "./shortcutRecording";

/** An input that records the accelerator pressed in it and saves every change. */
export function ShortcutRecorder({ action }: { action: ShortcutKey }) {
  const { t } = useTranslation();
  const [value, setValue] = useState("");
  const [error, setError] = useState("");
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    settingsRead<Record<string, string>>("shortcuts").then((s) => setValue(s?.[action] ?? ""), () => undefined);
  }, [action]);

  const save = (accelerator: string) => {
    setValue(accelerator);
    setError("");
    shortcutSave(action, accelerator).catch((e) => console.error("shortcuts", e));
  };

  const onKeyDown = async (e: React.KeyboardEvent<HTMLInputElement>) => {
    e.preventDefault();
    e.stopPropagation();
    let stored: Record<string, string> = {};
    try {
      stored = (await settingsRead<Record<string, string>>("shortcuts")) ?? {};
    } catch {
      return;
    }
    const outcome = recordKey(e, platform(), action, stored);
    if (outcome.kind === "leave") input.current?.blur();
    else if (outcome.kind === "error") setError(outcome.text);
    else if (outcome.kind === "save") save(outcome.accelerator);
  };

  // The example uses the key the shortcuts use here: Command only on macOS.
  const example = (platform() === "macos" ? "⌘" : "Ctrl") + "+Shift+A";
  return (
    <div className="shortcut-recorder">
      <div className="shortcut-input-wrap">
        <input
          ref={input}
          className="input shortcut-input"
          readOnly
          value={shortcutDisplay(value)}
          placeholder={`${t("Press the shortcut key combination on the keyboard, eg.")} ${example}`}
          data-testid={`shortcut-${action}`}
          onKeyDown={onKeyDown}
        />
        {value && (
          <button
            type="button"
            className="icon-button small shortcut-clear"
            aria-label={t("Clear")}
            data-testid={`shortcut-clear-${action}`}
            onClick={() => {
              save("");
              input.current?.focus();
            }}
          >
            <CloseIcon size={12} />
          </button>
        )}
      </div>
      <div className="shortcut-error" data-testid={`shortcut-error-${action}`}>
        {error}
      </div>
    </div>
  );
}

/** Global shortcuts are off while this page is shown, so pressing one records it. */
export function ShortcutsPage() {
  const { t } = useTranslation();
  useEffect(() => {
    invoke("plugin:shortcut|unregister_all").catch((e) => console.error("unregister shortcuts", e));
    return () => {
      emit("reregister_shortcuts").catch((e) => console.error(e));
    };
  }, []);
  return (
    <div className="settings-page" data-testid="settings-shortcuts">
      <h2 className="settings-page-title">{t("快捷键")}</h2>
      <SettingsRow title={t("Create Commit")}>
        <ShortcutRecorder action="create_commit" />
      </SettingsRow>
      <SettingsRow title={t("Create Project")}>
        <ShortcutRecorder action="create_project" />
      </SettingsRow>
      <SettingsRow title={`${t("Open")}${t("AI Assistant")}`}>
        <ShortcutRecorder action="open_ai_chat" />
      </SettingsRow>
      <SettingsRow title={t("Search")}>
        <ShortcutRecorder action="global_search" />
      </SettingsRow>
    </div>
  );
}
