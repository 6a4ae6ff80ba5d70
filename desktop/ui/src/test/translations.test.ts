import { describe, expect, it } from "vitest";
import en from "../../public/locales/en-US/translation.json";
import zh from "../../public/locales/zh-CN/translation.json";
import i18n from "../i18n";
import { setupTestI18n } from "./i18n";

describe("translation tables", () => {
  it("hold the same keys, and a Chinese key maps to itself", () => {
    expect(Object.keys(zh).sort()).toEqual(Object.keys(en).sort());
    for (const [k, v] of Object.entries(zh)) {
      if (/[\u4e00-\u9fff]/.test(k)) expect(v).toBe(k);
    }
  });

  it("give a Chinese text for every key in zh-CN, apart from the few that are not words", () => {
    // Empty in both tables, or the product's name: nothing to translate.
    const notWords: Record<string, string> = {
      "ProjectPathAvailabilityCode.OK": "",
      "Ignored Folders all project hint": "",
      "Current Version": "Velmorant",
    };
    for (const [k, v] of Object.entries(zh as Record<string, string>)) {
      if (k in notWords) expect(v).toBe(notWords[k]);
      else expect([k, /[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]/.test(v)]).toEqual([k, true]);
    }
    expect(zh["Modify the file"]).toBe("修改文件");
  });

  it("show the table's text, empty texts included, and a missing key as itself", async () => {
    await setupTestI18n("en-US");
    expect(i18n.t("Description")).toBe("Commit message");
    expect(i18n.t("ProjectPathAvailabilityCode.OK")).toBe("");
    expect(i18n.t("Commit switched to:")).toBe("Commit switched to:");
    expect(i18n.t("Open")).toBe("Open ");
    expect(i18n.t("Select an Image")).toBe("Select an Image");
    await i18n.changeLanguage("zh-CN");
    expect(i18n.t("通用设置")).toBe("通用设置");
    expect(i18n.t("Create Project")).toBe("创建项目");
    expect(i18n.t("Select an Image")).toBe("Select an Image");
  });
});
