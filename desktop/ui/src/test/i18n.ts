import en from "../../public/locales/en-US/translation.json";
import zh from "../../public/locales/zh-CN/translation.json";
import { setupI18n } from "../i18n";

export function setupTestI18n(language: "en-US" | "zh-CN" = "en-US") {
  return setupI18n(language, { "en-US": en, "zh-CN": zh });
}
