import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// File names stay stable between builds so the shell's embedded asset table
// does not churn; only the lazily loaded pinyin table is a separate chunk.
export default defineConfig({
  base: "/",
  plugins: [react()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1024,
    rolldownOptions: {
      output: {
        entryFileNames: "assets/index.js",
        chunkFileNames: (chunk) =>
          chunk.facadeModuleId?.includes("pinyin-pro") ? "assets/pinyin.js" : "assets/[name].js",
        assetFileNames: "assets/[name][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
  },
});
