// Drives the Printer Application's web interface in a real browser (the
// system's Chromium, headless): the printer's page loads, and the printing
// defaults form sets the printer's own settings.
//
//   node web_ui.mjs BASE_URL PRINTER SCREENSHOT_DIR
import { chromium } from 'playwright-core';

const [base, printer, shots] = process.argv.slice(2);
const fail = (message) => { console.error(`FAIL: ${message}`); process.exit(1); };

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage();
  const response = await page.goto(`${base}/${printer}`);
  if (!response || !response.ok()) fail(`printer page: HTTP ${response && response.status()}`);
  if (!(await page.title()).includes(printer)) fail(`printer page title: ${await page.title()}`);
  await page.screenshot({ path: `${shots}/printer.png`, fullPage: true });

  await page.goto(`${base}/${printer}/printing`);
  await page.fill('input[name="tessaband-brightness"]', '30');
  await page.selectOption('select[name="tessaband-feeding"]', 'on');
  await Promise.all([page.waitForLoadState('load'), page.click('input[type="submit"][value="Save Changes"]')]);
  await page.waitForLoadState('load');
  await page.goto(`${base}/${printer}/printing`);
  const brightness = await page.inputValue('input[name="tessaband-brightness"]');
  const feeding = await page.inputValue('select[name="tessaband-feeding"]');
  if (brightness !== '30' || feeding !== 'on') fail(`defaults after saving: brightness ${brightness}, feeding ${feeding}`);
  await page.screenshot({ path: `${shots}/printing-defaults.png`, fullPage: true });
  console.log('web interface: printer page loads; brightness 30 and feeding on saved as defaults');
} finally {
  await browser.close();
}
