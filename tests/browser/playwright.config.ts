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

// How many times slower than the normal build the board runs here: the
// sanitizer build sets it (its board boots in seconds, not a tenth of one).
// Every wait still ends as soon as what it waits for is there.
const slowness = Number(process.env.VBOARD_SLOWNESS ?? '1') || 1;

export default defineConfig({
  testDir: '.',
  outputDir: path.join(process.env.VBOARD_BROWSER_OUT ?? path.join(os.tmpdir(), 'vboard-browser-tests'), 'results'),
  workers: 1,
  fullyParallel: false,
  retries: 0,
  timeout: 20_000 * slowness,
  expect: { timeout: 3_000 * slowness },
  reporter: [['list']],
  use: {
    headless: true,
    viewport: { width: 1440, height: 1000 },
    actionTimeout: 3_000 * slowness,
    navigationTimeout: 5_000 * slowness,
    acceptDownloads: true,
    launchOptions: {
      executablePath: chromiumPath(),
      // The machine has no network: nothing of the browser's own may try it.
      args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
    },
  },
});
