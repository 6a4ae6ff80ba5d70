import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { RouterProvider } from "react-router";
import { setupI18n } from "./i18n";
import { applyStoredLanguage } from "./services/language";
import { installKeyBuffer } from "./services/pageBehaviours";
import { listen } from "./services/events";
import { createRouter } from "./router";
import "./styles.css";

async function start() {
  await setupI18n("en-US");
  await applyStoredLanguage();
  listen("on_window_show", () => applyStoredLanguage());
  installKeyBuffer();
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <RouterProvider router={createRouter()} />
    </StrictMode>,
  );
}

start();
