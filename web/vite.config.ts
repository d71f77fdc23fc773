// The page is built into one folder that vboard serves as it stands: relative
// asset paths, everything bundled, nothing loaded from elsewhere at run time.
import { defineConfig } from 'vite';

export default defineConfig({
  base: './',
  build: {
    outDir: process.env.VBOARD_WEB_OUT ?? 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    target: 'es2022',
    chunkSizeWarningLimit: 1000,
  },
  server: {
    // `npm run dev` next to a running `vboard serve --port 8080`.
    proxy: {
      '/ws': { target: 'ws://127.0.0.1:8080', ws: true },
      '/screenshot.png': 'http://127.0.0.1:8080',
      '/session.vcd': 'http://127.0.0.1:8080',
      '/scenario.yaml': 'http://127.0.0.1:8080',
    },
  },
});
