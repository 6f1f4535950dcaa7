// A copy without a display, as under a service: the sign-ins that open a browser window of the
// program's own (the MEBBİS wizard, the WEÇOS sign-in, the BKDS comparison) say in one sentence
// that the step needs the desktop session, keep the program's text behind a toggle, offer no
// retry (it would end the same), and start no browser.
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import { join } from 'node:path'
import { test } from 'node:test'
import { browser, hubForFile, page, program } from './lib/fileHub.mjs'
import { until } from './lib/hub.mjs'

const SENTENCE =
  "Bu adım Quorel'in masaüstü oturumunu gerektirir: giriş, Quorel'in çalıştığı bilgisayarın ekranında açılan bir tarayıcı penceresinde yapılır; bu Quorel ise ekransız (hizmet olarak) çalışıyor."

hubForFile({
  // Nothing of this machine's own display reaches the program; the sites are nowhere (port 9, or
  // a name that never resolves: BKDS on loopback is a test's, asked without a browser).
  env: {
    DISPLAY: undefined,
    WAYLAND_DISPLAY: undefined,
    QUOREL_MEBBIS_URL: 'http://127.0.0.1:9',
    QUOREL_WECOS_URL: 'http://127.0.0.1:9',
    QUOREL_BKDS_SITE_URL: 'http://bkds.invalid:9',
    QUOREL_BKDS_API_URL: 'http://bkds.invalid:9/api',
  },
  user: { name: 'mudur', password: 'Parola-123' },
})

const noBrowserStarted = () => assert.equal(existsSync(join(program.dataDir, 'browser-profiles')), false, 'a browser was started')

/** The sentence in `alert`, its program text folded away until the toggle opens it. */
async function saysDesktopIsNeeded(alert, screenshot, detail) {
  await alert.getByText(SENTENCE, { exact: true }).waitFor()
  assert.equal(await alert.getByTestId('failure-detail').count(), 0)
  const show = alert.getByRole('button', { name: 'Teknik ayrıntıyı göster' })
  assert.equal(await show.getAttribute('aria-expanded'), 'false')
  await browser.screenshot(page, screenshot)
  await show.click()
  assert.match(await alert.getByTestId('failure-detail').innerText(), detail)
  assert.equal(await alert.getByRole('button', { name: 'Teknik ayrıntıyı gizle' }).getAttribute('aria-expanded'), 'true')
  await browser.screenshot(page, `${screenshot}-detail`)
  await alert.getByRole('button', { name: 'Teknik ayrıntıyı gizle' }).click()
  await alert.getByTestId('failure-detail').waitFor({ state: 'detached' })
}

test('the MEBBİS wizard: "Tarayıcıyı Aç" says the step needs the desktop session', async () => {
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/mebbis-match`)
  await page.getByRole('button', { name: 'Tarayıcıyı Aç' }).click()
  const alert = page.getByRole('alert').filter({ hasText: SENTENCE })
  await saysDesktopIsNeeded(alert, 'mebbis-no-display', /^browser: masaustu_oturumu_gerekli: neither DISPLAY nor WAYLAND_DISPLAY is set/)
  assert.equal(await page.getByRole('button', { name: 'Tekrar Dene' }).count(), 0, 'a retry that cannot help')
  // The browser's own lines ("Missing X server") never come: it was not started.
  assert.doesNotMatch(await page.getByRole('main').innerText(), /X server|DISPLAY/)
  noBrowserStarted()
  await until('the failure in the log', async () => /MEBBİS scrape failed error="browser: masaustu_oturumu_gerekli/.test(program.log()))
})

test('the WEÇOS sign-in of the provider dialog says the same', async () => {
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/plan?day=2025-01-30`)
  await page.locator('[data-view="plan"]').waitFor()
  await page.getByRole('button', { name: 'Daha fazla' }).click()
  await page.getByRole('menuitem', { name: 'Lila/EÇOP/Yo-Peck Entegrasyonu' }).click()
  const dialog = page.getByRole('dialog', { name: 'Lila / EÇOP / Yo-Peck Entegrasyonu' })
  await page.locator('[data-dialog="integration"][data-loading="false"]').waitFor()
  await dialog.getByLabel('Program').selectOption('ecop')
  await dialog.getByRole('button', { name: 'Web (WEÇOS)' }).click()
  await dialog.getByText('WEÇOS uygulamasına EÇOP kurum kodu ve giriş bilgileri ile girilebilmektedir.', { exact: false }).waitFor()
  await dialog.getByRole('button', { name: 'WEÇOS Giriş' }).click()
  await saysDesktopIsNeeded(dialog.getByRole('alert').filter({ hasText: SENTENCE }), 'wecos-no-display', /^masaustu_oturumu_gerekli: neither DISPLAY nor WAYLAND_DISPLAY is set/)
  noBrowserStarted()
  await dialog.getByRole('button', { name: 'Yerel (MySQL)' }).click()
  await dialog.getByRole('button', { name: 'İptal' }).click()
})

test('the BKDS comparison says the same, with "Geri" and no retry', async () => {
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/bkds`)
  await page.getByRole('button', { name: 'Analizi Başlat' }).click()
  const alert = page.getByRole('alert').filter({ hasText: SENTENCE })
  await saysDesktopIsNeeded(alert, 'bkds-no-display', /^browser: masaustu_oturumu_gerekli: neither DISPLAY nor WAYLAND_DISPLAY is set/)
  assert.equal(await page.getByRole('button', { name: 'Tekrar Dene' }).count(), 0, 'a retry that cannot help')
  noBrowserStarted()
  await page.getByRole('main').getByRole('button', { name: 'Geri' }).click()
  await page.getByRole('button', { name: 'Analizi Başlat' }).waitFor()
})
