// Build of the interface that the host embeds. The development server
// answers on the address that development builds of the host load.
/// <reference types="vitest/config" />
import { defineConfig } from "vite";

export default defineConfig({
  base: "/",
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  test: { environment: "happy-dom" },
  server: {
    host: "localhost",
    port: 3013,
    strictPort: true,
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Assets stay separate files: the host serves each under its own path.
    assetsInlineLimit: 0,
  },
});
