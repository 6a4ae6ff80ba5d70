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
