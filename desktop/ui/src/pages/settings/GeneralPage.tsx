import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import i18n, { type Language } from "../../i18n";
import { invoke } from "../../services/command";
import { settingsRead, settingsWrite } from "../../services/settings";
import { showToast } from "../../components/toast";
import { CLOSING_METHOD_KEY } from "../../layout/closing/closing";
import { Select, SettingsRow } from "./Controls";
import { exportLogs, LOG_LEVELS, openLogFolder } from "./logs";

function logFailure(err: unknown) {
  console.error("logs", err);
  showToast({ title: i18n.t("Log file not found"), destructive: true });
}

export function GeneralPage() {
  const { t } = useTranslation();
  const [closing, setClosing] = useState("");
  const [level, setLevel] = useState("error");

  useEffect(() => {
    settingsRead<string>(CLOSING_METHOD_KEY).then((v) => setClosing(typeof v === "string" ? v : ""), () => undefined);
    invoke<string>("get_log_level").then(setLevel, () => setLevel(""));
  }, []);

  const chooseLanguage = (lang: string) => {
    i18n.changeLanguage(lang as Language);
    settingsWrite("language", lang).catch((e) => console.error("language", e));
  };
  const chooseClosing = (method: string) => {
    setClosing(method);
    settingsWrite(CLOSING_METHOD_KEY, method).catch((e) => console.error("closing_method", e));
  };
  const chooseLevel = (value: string) => {
    setLevel(value);
    invoke("set_log_level", { level: value }).catch((e) => console.error("set_log_level", e));
  };
  const onExport = () => {
    exportLogs().then((r) => r === "saved" && showToast({ title: t("Log saved successfully") }), logFailure);
  };

  return (
    <div className="settings-page" data-testid="settings-general">
      <h2 className="settings-page-title">{t("通用设置")}</h2>
      <SettingsRow title={t("语言")} subtitle={t("更改界面语言。")}>
        <Select
          value={i18n.language}
          placeholder={t("Choose Language")}
          items={[
            { value: "en-US", label: "English" },
            { value: "zh-CN", label: "简体中文" },
          ]}
          onChange={chooseLanguage}
          testId="language-select"
        />
      </SettingsRow>
      <SettingsRow title={t("Close main window")} subtitle={t("关闭主界面后的软件动作。")}>
        <Select
          value={closing}
          placeholder=""
          items={[
            { value: "to_mini", label: t("Switch to Mini Mode") },
            { value: "exits_app", label: t("Exit") },
          ]}
          onChange={chooseClosing}
          testId="closing-select"
        />
      </SettingsRow>
      <h3 className="settings-section-title">{t("Diagnose")}</h3>
      <SettingsRow title={t("Log level")} subtitle={t("将影响日志记录的详细程度，便于排故。")}>
        <Select
          value={level}
          placeholder={t("Select log level")}
          items={LOG_LEVELS.map((l) => ({ value: l, label: l.toUpperCase() }))}
          onChange={chooseLevel}
          testId="log-level-select"
        />
      </SettingsRow>
      <SettingsRow title={t("Log management")} subtitle={t("可导出日志发官方检查bug，或删除日志以清理存储空间。")}>
        <div className="settings-buttons">
          <button type="button" className="button" data-testid="log-export" onClick={onExport}>
            {t("导出")}
          </button>
          <button
            type="button"
            className="button"
            data-testid="log-delete"
            onClick={() => openLogFolder().catch(logFailure)}
          >
            {t("删除")}
          </button>
        </div>
      </SettingsRow>
    </div>
  );
}
