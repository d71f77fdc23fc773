// The browser tests of the page that `vboard serve` hands out: Debian's
// Chromium, headless, one browser for all of them, each test with its own
// board. VBOARD_BIN names the vboard program (the ctest entry sets it).
import { execFileSync } from 'node:child_process';
import os from 'node:os';
import path from 'node:path';

import { defineConfig } from '@playwright/test';

function chromiumPath(): string {
  if (process.env.VBOARD_CHROMIUM) return process.env.VBOARD_CHROMIUM;
  try {
    return execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim();
  } catch {
    throw new Error('no chromium on PATH: install Debian\'s chromium (tools/install-deps) or set VBOARD_CHROMIUM');
  }
}

export default defineConfig({
  testDir: '.',
  outputDir: path.join(process.env.VBOARD_BROWSER_OUT ?? path.join(os.tmpdir(), 'vboard-browser-tests'), 'results'),
  workers: 1,
  fullyParallel: false,
  retries: 0,
  timeout: 20_000,
  expect: { timeout: 3_000 },
  reporter: [['list']],
  use: {
    headless: true,
    viewport: { width: 1440, height: 1000 },
    actionTimeout: 3_000,
    navigationTimeout: 5_000,
    acceptDownloads: true,
    launchOptions: {
      executablePath: chromiumPath(),
      // The machine has no network: nothing of the browser's own may try it.
      args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
    },
  },
});
