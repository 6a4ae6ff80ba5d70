import i18n, { type BackendModule } from "i18next";
import { initReactI18next } from "react-i18next";

export const LANGUAGES = ["en-US", "zh-CN"] as const;
export type Language = (typeof LANGUAGES)[number];

// Loads /locales/<language>/translation.json from the page's own assets.
const assetBackend: BackendModule = {
  type: "backend",
  init() {},
  read(language, _namespace, callback) {
    fetch(`/locales/${language}/translation.json`)
      .then((r) => (r.ok ? r.json() : Promise.reject(new Error(`${r.status}`))))
      .then((data) => callback(null, data), (err) => callback(err, false));
  },
};

export function setupI18n(initial: Language = "en-US", resources?: Record<string, object>) {
  const base = i18n.use(initReactI18next);
  if (!resources) base.use(assetBackend);
  return base.init({
    lng: initial,
    fallbackLng: "en-US",
    supportedLngs: [...LANGUAGES],
    load: "currentOnly",
    // Keys are mostly the English texts themselves: dots and colons are ordinary characters.
    keySeparator: false,
    nsSeparator: false,
    returnEmptyString: true,
    interpolation: { escapeValue: false },
    react: { useSuspense: false },
    resources: resources
      ? Object.fromEntries(Object.entries(resources).map(([l, t]) => [l, { translation: t }]))
      : undefined,
  });
}

export default i18n;
