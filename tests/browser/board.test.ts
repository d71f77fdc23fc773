// The page of `vboard serve` in a real browser: what it draws against
// vboard's own pictures, and what its controls do to the board.
import { spawn, type ChildProcess } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import {
  atScaleOne,
  differences,
  expect,
  golden,
  readPng,
  REPO,
  runScenario,
  runScenarioFile,
  sameInk,
  slowness,
  startServe,
  STATUS_DATE,
  stopServe,
  TEXT_ROWS_HEIGHT,
  test,
  vboardBin,
  vboardImage,
  type BoardPage,
  type BoardServer,
} from './support';

// The way to the UART settings screen, as its scenario goes, and the screen
// it expects there.
const UART_SETTINGS = `name: the UART settings screen
steps:
  - wait_text: {text: "11.06.2013  14:30:00", row: 7, timeout: 15s}
  - wait: 300ms
  - press: DOWN
  - wait: 300ms
  - press: SELECT
  - wait_text: {text: "Стоп бит: 1", row: 3, timeout: 1s}
  - expect_text: {row: 0, text: "1>Скорость: 115200"}
  - expect_text: {row: 1, text: "2 Биты данных: 8"}
  - expect_text: {row: 2, text: "3 Четность: нет"}
  - wait: 200ms
  - screenshot: screen.png
`;

// The keyboard test screen with one key typed, as its scenario goes.
const KEYBOARD_TEST = `name: a key on the keyboard test screen
steps:
  - wait_text: {text: "7 Эл.тест RS485", row: 6, timeout: 15s}
  - wait: 300ms
  - press: DOWN
  - press: DOWN
  - press: DOWN
  - wait: 300ms
  - press: SELECT
  - wait_text: {text: "2 Мышь", row: 1, timeout: 1s}
  - wait: 300ms
  - press: SELECT
  - wait_text: {text: "Нажимайте клавиши", row: 0, timeout: 1s}
  - type: "q"
  - expect_text: {row: 1, text: "q"}
  - wait: 200ms
  - screenshot: screen.png
`;

test('the page shows the main menu pixel for pixel as the golden picture', async ({ bp, page }) => {
  // The picture at an instant is the calibrated native engine's (a sanitizer
  // build keeps the estimate per block, and draws at other instants).
  test.skip(process.env.VBOARD_CALIBRATED !== '1', 'the native engine is not calibrated in this build');
  const menu = golden('main_menu.png');
  // The status line is redrawn every 11 ticks: the picture is the golden one
  // between two redraws, as from 10.210 s to 10.230 s; should the firmware's
  // timing move, step on to the next such instant.
  await bp.pauseAt(10212);
  for (let i = 0; differences(await bp.serverScreenshot(), menu).count !== 0; i++) {
    expect(i, 'steps to the golden main menu').toBeLessThan(50);
    await bp.step(2);
  }
  await bp.expectLcd(menu, 'the golden main menu');

  // Crisp: a whole number of device pixels per LCD pixel, not smoothed.
  const lcd = page.locator('#lcd');
  await expect(lcd).toHaveCSS('image-rendering', 'pixelated');
  const fit = await lcd.evaluate((c: HTMLCanvasElement) => ({
    scale: Number(c.dataset.scale),
    devicePixels: c.getBoundingClientRect().width * window.devicePixelRatio,
  }));
  expect(fit.scale).toBeGreaterThanOrEqual(2);
  expect(fit.devicePixels).toBeCloseTo(136 * fit.scale, 3);

  // The picture of the page in the user guide (docs/page.png): the backlight
  // lit by a press of LEFT (which leaves the main menu as it is), and paused
  // where the status line is whole.
  if (process.env.VBOARD_UPDATE_PAGE_PNG === '1') {
    await bp.step(400); // the main loop starts 100 ticks after the menu is drawn
    await bp.click('LEFT');
    await bp.step(1500);
    for (let i = 0; !sameInk(await bp.serverScreenshot(), menu, STATUS_DATE); i++) {
      expect(i, 'steps to a whole status line').toBeLessThan(40);
      await bp.step(2);
    }
    await bp.expectLcd(await bp.serverScreenshot(), 'the lit main menu');
    await expect(lcd).toHaveAttribute('data-backlight', 'true');
    await page.screenshot({ path: path.join(REPO, 'docs/page.png'), fullPage: true });
  }
});

const opensUartSettings = async ({ bp, board }: { bp: BoardPage; board: BoardServer }) => {
  const [reference] = await Promise.all([runScenario(board, 'uart_settings', UART_SETTINGS), bp.bootToMenu()]);
  const want = atScaleOne(readPng(path.join(reference, 'screen.png')));
  await bp.click('DOWN');
  await bp.click('SELECT', 700);
  await bp.expectLcd(want, 'the UART settings screen', TEXT_ROWS_HEIGHT);
};
test('clicking DOWN then SELECT opens the UART settings screen', opensUartSettings);

test('typing "connect" in the terminal gets "hello: >"', async ({ bp, page }) => {
  await bp.bootToMenu();
  await page.locator('#terminal').click();
  await page.keyboard.type('connect');
  await page.keyboard.press('Enter');
  const text = () => page.evaluate(() => window.vboardPage.terminalText());
  for (let i = 0; !(await text()).includes('hello: >'); i++) {
    expect(i, `steps until the terminal answers; it shows:\n${await text()}`).toBeLessThan(20);
    await bp.step(20);
  }
  // On the screen too, not only in the terminal's memory.
  await expect(page.locator('#terminal .xterm-rows')).toContainText('hello: >');
});

test('a key typed on the keyboard test screen appears on the LCD', async ({ bp, page, board }) => {
  const [reference] = await Promise.all([runScenario(board, 'keyboard_test', KEYBOARD_TEST), bp.bootToMenu()]);
  const want = atScaleOne(readPng(path.join(reference, 'screen.png')));
  // To the keyboard test with the board's keys: the arrows and Enter press
  // its buttons while the board has the focus.
  await page.locator('#lcd').click();
  await expect(page.locator('#board')).toBeFocused();
  for (let i = 0; i < 3; i++) await bp.key('ArrowDown');
  await bp.key('Enter', 600);
  await bp.key('Enter', 700);
  // The keyboard area sends the key by its code.
  await page.locator('#keyboard').click();
  await bp.key('KeyQ', 500);
  await bp.expectLcd(want, 'the keyboard test screen with "q" typed', TEXT_ROWS_HEIGHT);
});

test('reset brings the start-up pictures back', async ({ bp, page }) => {
  await bp.bootToMenu();
  await page.getByRole('button', { name: 'Reset the board' }).click();
  await bp.step(3000);
  await bp.expectLcd(golden('logo0.png'), 'the first start-up picture');
  await bp.step(3500);
  await bp.expectLcd(golden('logo1.png'), 'the second start-up picture');
  await expect(page.locator('#reset-count')).toHaveText('2');
});

test('a session recorded in the page replays with vboard scenario to the same LCD', async ({ bp, page, board }) => {
  await bp.bootToMenu();
  // To the UART settings, and the speed changed from 115200 to 57600.
  await bp.click('DOWN');
  await bp.click('SELECT', 700);
  await bp.click('SELECT');
  await bp.click('UP');
  await bp.click('SELECT', 700);
  const seen = await bp.serverScreenshot();
  await bp.expectLcd(seen, 'the board\'s LCD');

  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('link', { name: /scenario/i }).click(),
  ]);
  const file = path.join(board.dir, 'recorded.yaml');
  await download.saveAs(file);
  let yaml = fs.readFileSync(file, 'utf8');
  expect(yaml).toMatch(/wait_text|expect_text/);
  expect(yaml).toContain('57600');

  // Replayed on a fresh board, with a screenshot where the recording ends.
  const lastStep = [...yaml.matchAll(/^( *)- /gm)].pop();
  expect(lastStep, 'the recording has steps').toBeTruthy();
  yaml = yaml.replace(/\n*$/, '\n') + `${lastStep![1]}- screenshot: end.png\n`;
  fs.writeFileSync(file, yaml);
  const replayed = atScaleOne(readPng(path.join(await runScenarioFile(board, file), 'end.png')));
  const diff = differences(replayed, await bp.canvas(), TEXT_ROWS_HEIGHT);
  expect(diff.count, `pixels of the replayed LCD that differ from the page's, the first at ${diff.first}`).toBe(0);
});

// With 100 file descriptors vboard serves 4 pages; a fifth tab says why it
// has no board instead of flickering between connected and lost.
test('a tab over the pages vboard serves says so', async ({ context }) => {
  const { proc, url, output } = await startServe(['prlimit', '--nofile=100', vboardBin(), 'serve', '--port', '0']);
  try {
    const tabs = [];
    for (let i = 0; i < 4; i++) {
      const tab = await context.newPage();
      await tab.goto(url);
      await expect(tab.locator('#link-text')).toHaveText('Connected to the board');
      tabs.push(tab);
    }
    const fifth = await context.newPage();
    await fifth.goto(url);
    await expect(fifth.locator('#link-text')).toHaveText(/vboard serves at most 4 pages at once.*trying again in 5 s/);
    // One of the four closes: the fifth gets the board at its next try.
    await tabs[0].close();
    await expect(fifth.locator('#link-text')).toHaveText('Connected to the board', { timeout: 15000 });
  } catch (e) {
    throw new Error(`${e}\n${output()}`);
  } finally {
    await stopServe(proc);
  }
});

// A state the server sent before it had the page's choice of speed still
// names the old speed: it must not take the user's choice back.
test('a speed chosen stays marked when a state from before the choice comes in', async ({ bp, page }) => {
  await bp.open();
  const max = page.getByLabel('As fast as it goes');
  await expect.poll(() => page.evaluate(() => window.vboardPage.state()?.mode)).toBe('realtime');
  const kept = await page.evaluate(() => {
    const radio = document.querySelector('input[name="speed"][value="max"]') as HTMLInputElement;
    radio.click();
    window.vboardPage.receive({ ...window.vboardPage.state()!, mode: 'realtime' });
    return radio.checked;
  });
  expect(kept, 'the choice was taken back by a state from before it').toBe(true);
  await expect.poll(() => page.evaluate(() => window.vboardPage.state()?.mode)).toBe('max');
  await expect(max).toBeChecked();
});

test('the event log keeps the resets apart from the pins, and hides the kinds unticked', async ({ bp, page }) => {
  await bp.bootToMenu();
  const others = page.locator('#log li');
  const pins = page.locator('#log-pins li');
  await expect(others.filter({ hasText: '] reset: power-on' })).toHaveCount(1);
  await expect(pins.filter({ hasText: /\] LED5 active: \d+ changes/ }).first()).toBeVisible();
  await expect(others.filter({ hasText: 'LED' })).toHaveCount(0);
  // A line waits for the pins' lines before it, a burst's for up to a second.
  await page.getByRole('button', { name: 'Reset the board' }).click();
  await bp.step(1200);
  await expect(others.filter({ hasText: '] reset: external' })).toHaveCount(1);

  // LEDs unticked: their lines are hidden, the resets stay; the choice is
  // kept for the next visit, and the lines of before come back with it.
  await page.getByLabel('LEDs', { exact: true }).uncheck();
  await expect(page.locator('#log-pins li:visible')).toHaveCount(0);
  await expect(others.filter({ hasText: '] reset: power-on' })).toBeVisible();
  await page.reload();
  await bp.open();
  await expect(page.getByLabel('LEDs', { exact: true })).not.toBeChecked();
  await expect(others.filter({ hasText: '] reset: external' })).toBeVisible();
  await expect(pins.filter({ hasText: 'LED5 active' }).first()).toBeAttached();
  await expect(page.locator('#log-pins li:visible')).toHaveCount(0);
});

test('a line sent from its own field gets its reply, without echo or the status line', async ({ bp, page }) => {
  await bp.bootToMenu();
  const text = () => page.evaluate(() => window.vboardPage.terminalText());
  const input = page.getByLabel('A line to send on the UART');
  await input.fill('connect');
  await input.press('Enter');
  await expect(input).toHaveValue('');
  for (let i = 0; !(await text()).includes('hello: >'); i++) {
    expect(i, `steps until the terminal answers; it shows:\n${await text()}`).toBeLessThan(20);
    await bp.step(20);
  }
  await bp.step(500);
  const shown = await text();
  expect(shown).not.toContain('connect');
  expect(shown).not.toContain('2013.6.11');
  await expect(page.locator('#uart-status-last')).toHaveText(/^last 2013\.6\.11 14:30:\d+ \(\d+ hidden\)$/);

  // Unticked, the status line shows again.
  await page.getByLabel('hide the status line').uncheck();
  await bp.step(500);
  expect(await text()).toMatch(/> 2013\.6\.11 14:30:\d+ /);
});

test('paused output is kept and shown on resuming', async ({ bp, page }) => {
  await bp.bootToMenu();
  await page.getByLabel('hide the status line').uncheck();
  const statusLines = async () =>
    ((await page.evaluate(() => window.vboardPage.terminalText())).match(/2013\.6\.11 14:30:\d+ /g) ?? []).length;
  await page.getByRole('button', { name: 'Pause output' }).click();
  const before = await statusLines();
  await bp.step(1000);
  await expect(page.locator('#uart-held')).toHaveText(/^[1-9]\d* bytes held$/);
  expect(await statusLines()).toBe(before);
  await page.getByRole('button', { name: 'Resume output' }).click();
  await expect(page.locator('#uart-held')).toHaveText('');
  // A second of the board's output: a status line about every 0.1 s.
  await expect.poll(async () => (await statusLines()) - before).toBeGreaterThanOrEqual(7);
});

test('line settings other than the firmware\'s are said so on the page', async ({ bp, page }) => {
  await bp.bootToMenu();
  const warning = page.locator('#uart-warning');
  await expect(warning).toBeHidden();
  await page.locator('#uart-baud').fill('9600');
  await page.getByRole('button', { name: 'Set line' }).click();
  await bp.step(500);
  await expect(warning).toHaveText('UART line at 9600,8N1: framing error; does the board use other line settings?');
  await page.locator('#uart-baud').fill('115200');
  await page.getByRole('button', { name: 'Set line' }).click();
  await bp.step(500);
  await expect(warning).toBeHidden();
});

test('the pulse output\'s meter is shown beside the analog input', async ({ bp, page }) => {
  await bp.bootToMenu();
  const meter = page.locator('#pulse');
  await expect(meter).toHaveText('off');
  // The ADC/DAC screen pulses PB13.
  for (let i = 0; i < 5; i++) await bp.click('DOWN');
  await bp.click('SELECT', 1000);
  await expect(meter).toHaveText(/^\d+\.\d% of \d+\.\d\d ms \(\d\.\d\d V filtered\)$/);
});

// The page on the Cortex-M0 image: the same pixels as the native engine's
// reference scenario, and a speed control that goes only as far as the
// image runs.
test.describe('on the Cortex-M0 image', () => {
  test.use({ serveArgs: ['--engine', 'thumb', '--image', vboardImage()] });

  test('clicking DOWN then SELECT opens the UART settings screen', opensUartSettings);

  test('the speed offered is the speed the image gives', async ({ bp, page }) => {
    await page.evaluate(() => window.vboardPage.send({ t: 'speed', mode: 'max' }));
    const reach = () => page.evaluate(() => (window.vboardPage.state() as unknown as { reach: number }).reach);
    await expect.poll(() => bp.timeNs(), { message: 'virtual time at the main menu' }).toBeGreaterThanOrEqual(11e9);
    await expect.poll(reach, { message: 'the speed the image gives, measured' }).toBeGreaterThan(0);
    // Far below the native engine's, and what the page offers.
    await expect(page.locator('#reach')).toHaveText(/^\(×\d{1,3}(\.\d+)?\)$/);
    const factor = page.getByLabel('Speed factor');
    expect(Number(await factor.getAttribute('max'))).toBeLessThan(1000);
    // A factor beyond it is taken as the most it gives.
    await factor.fill('1000');
    await factor.dispatchEvent('change');
    expect(Number(await factor.inputValue()), 'the factor taken').toBeLessThan(1000);
    await expect.poll(() => page.evaluate(() => window.vboardPage.state()!.mode)).toBe('fast');
  });
});

// gdb holding the board the page shows: gdb-multiarch in batch mode on the
// image through vboard serve --gdb (it lets the board go once the test makes
// the file `go`), or the host's gdb in its non-stop mode with vboard serve
// started under it, taking its commands from a pipe as the test sends them.
// gdb stops at console_Work. The page says "held by gdb" meanwhile; a button
// pressed then waits, and acts once the board runs again.
for (const engine of ['native', 'thumb'] as const) {
  test(`the page says "held by gdb" while gdb holds the board (${engine} engine)`, async ({ page }, testInfo) => {
    fs.mkdirSync(testInfo.outputDir, { recursive: true });
    const go = path.join(testInfo.outputDir, 'go');
    const waitForGo = `shell for i in $(seq 1200); do [ -e ${go} ] && break; sleep 0.05; done`;
    const batch = (commands: string[]) => commands.flatMap((c) => ['-ex', c]);
    const serve = [vboardBin(), 'serve', '--port', '0', '--speed', 'max'];
    const { proc, url, output } =
      engine === 'thumb'
        ? await startServe([...serve, '--engine', 'thumb', '--image', vboardImage(), '--gdb', '0'])
        : await startServe(['gdb', '-nx', '-q', '--args', ...serve], ['set non-stop on', 'set breakpoint pending on',
            'handle SIGTERM nostop noprint pass', 'break console_Work', 'run', ''].join('\n'));
    const letGo = () => (engine === 'thumb' ? fs.writeFileSync(go, '') : proc.stdin!.write('delete\ncontinue -a\n'));
    let gdb: ChildProcess | null = null;
    try {
      await page.goto(url);
      await expect(page.locator('#link')).toHaveAttribute('data-state', 'open');
      const held = page.locator('#gdb-held');
      const timeNs = () => page.evaluate(() => window.vboardPage.state()?.time_ns ?? 0);
      if (engine === 'thumb') {
        // Held at reset until gdb connects and has it run.
        await expect(held).toHaveText('held by gdb');
        await expect.poll(() => /waits for gdb on 127\.0\.0\.1:\d+/.test(output())).toBe(true);
        const where = /waits for gdb on (127\.0\.0\.1:\d+)/.exec(output())![1];
        gdb = spawn('gdb-multiarch', ['-nx', '-batch', ...batch([`file ${vboardImage()}`, `target remote ${where}`,
          'break console_Work', 'continue', waitForGo, 'delete', 'detach'])], { stdio: 'ignore' });
        // Let go from the reset (the page told so long before 5 s of virtual
        // time, which takes about a second here and a minute under the
        // sanitizers).
        await expect
          .poll(timeNs, { message: 'the board running for gdb', timeout: 10_000 * slowness })
          .toBeGreaterThan(5e9);
      }
      await expect(held).toBeVisible();
      await expect(held).toHaveText('held by gdb');
      await page.getByRole('button', { name: 'DOWN button' }).hover();
      await page.mouse.down();
      const stopped = await timeNs();
      letGo();
      await expect(held).toBeHidden();
      await expect.poll(timeNs, { message: 'the board running on' }).toBeGreaterThan(stopped + 300e6);
      await page.mouse.up();
      // The press that waited moved the main menu's marker.
      await expect
        .poll(async () => (await page.request.get(new URL('scenario.yaml', url).href)).text(), {
          message: 'the recording of the press',
        })
        .toContain('{row: 1, text: "2>Настр.UART"}');
    } catch (e) {
      throw new Error(`${e}\n${output()}`);
    } finally {
      gdb?.kill();
      await stopServe(proc);
    }
  });
}
