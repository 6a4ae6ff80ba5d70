import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { settingsWrite, useSetting } from "../../services/settings";
import { appVersion } from "../../services/shell";
import { runTool } from "../../services/tools";
import { showToast } from "../../components/toast";
import { SettingsRow, Switch } from "./Controls";
import { GlobalIgnoreDialog } from "./IgnoreDialogs";
import type { IgnoreKind } from "./ignoreLists";

function SettingSwitch({ settingKey }: { settingKey: string }) {
  const [value] = useSetting<boolean>(settingKey);
  return (
    <Switch
      checked={value === true}
      testId={`switch-${settingKey}`}
      onChange={(on) => settingsWrite(settingKey, on).catch((e) => console.error(settingKey, e))}
    />
  );
}

export function CommitSettingsPage() {
  const { t, i18n } = useTranslation();
  const [manage, setManage] = useState<IgnoreKind | null>(null);
  return (
    <div className="settings-page" data-testid="settings-commit">
      <h2 className="settings-page-title">{t("存档设置")}</h2>
      <SettingsRow title={t("切换存档时自动存档")} subtitle={t("切换存档时，若文件夹有变更，自动存档")}>
        <SettingSwitch settingKey="auto_commit_when_switching" />
      </SettingsRow>
      <SettingsRow title={t("快捷键存档时自动存档")} subtitle={t("使用快捷键存档时，自动存档")}>
        <SettingSwitch settingKey="auto_commit_when_using_shortcut_keys" />
      </SettingsRow>
      <SettingsRow
        title={t("忽略文件")}
        subtitle={
          <>
            {t("Ignored File Types description")}
            {i18n.language === "zh-CN" ? <br /> : null}
            {t("Ignored File Types all project hint")}
          </>
        }
      >
        <button type="button" className="button" data-testid="manage-fileTypes" onClick={() => setManage("fileTypes")}>
          {t("管理")}
        </button>
      </SettingsRow>
      <SettingsRow
        title={t("忽略文件夹")}
        subtitle={`${t("Ignored Folders description")}${t("Ignored Folders all project hint")}`}
      >
        <button type="button" className="button" data-testid="manage-folders" onClick={() => setManage("folders")}>
          {t("管理")}
        </button>
      </SettingsRow>
      {manage && <GlobalIgnoreDialog kind={manage} onClose={() => setManage(null)} />}
    </div>
  );
}

export function AboutPage() {
  const { t, i18n } = useTranslation();
  const [version, setVersion] = useState("");
  useEffect(() => {
    appVersion().then(setVersion, () => undefined);
  }, []);
  const line = `${t("Current Version")} ${version}`;
  return (
    <div className="settings-page" data-testid="settings-about">
      <h2 className="settings-page-title">{t("关于")}</h2>
      {i18n.language === "zh-CN" ? (
        <div className="about-zh">
          <img className="about-logo" src="/favicon.svg" alt="" />
          <div data-testid="about-version">{line}</div>
        </div>
      ) : (
        <h3 className="about-en" data-testid="about-version">
          <img src="/favicon.svg" alt="" width={20} height={20} />
          {line}
        </h3>
      )}
    </div>
  );
}

export function ComparisonPage() {
  const { t } = useTranslation();
  const [enabled] = useSetting<boolean>("enable_file_comparison");
  const toggle = async (on: boolean) => {
    try {
      if (on) await runTool("which", ["bcompare"]);
      await settingsWrite("enable_file_comparison", on);
    } catch (err) {
      if (on) showToast({ title: "", description: t("请在 Beyond Compare 5 界面安装命令行工具后启用"), destructive: true });
      else console.error("enable_file_comparison", err);
    }
  };
  return (
    <div className="settings-page" data-testid="settings-comparison">
      <h2 className="settings-page-title">{t("文件对比")}</h2>
      <SettingsRow
        title="Beyond Compare 5"
        subtitle={t(
          "使用第三方文件对比软件 Beyond Compare 5 进行文件差异对比，需已安装该软件，并在Beyond Compare 5的界面安装命令行工具。",
        )}
      >
        <Switch checked={enabled === true} onChange={toggle} testId="switch-enable_file_comparison" />
      </SettingsRow>
    </div>
  );
}
