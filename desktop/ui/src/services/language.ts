import i18n, { LANGUAGES, type Language } from "../i18n";
import { settingsRead } from "./settings";

export async function applyStoredLanguage(): Promise<void> {
  try {
    const lang = await settingsRead<string>("language");
    if ((LANGUAGES as readonly string[]).includes(lang) && lang !== i18n.language) {
      await i18n.changeLanguage(lang as Language);
    }
  } catch (err) {
    console.error("language", err);
  }
}
