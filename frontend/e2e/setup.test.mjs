// The first-run wizard against the real program on a fresh data folder: the scan dialog finds a
// listener on a typed loopback range, wrong and unreachable servers show their texts, two
// institutions open the picker, and the people download, the first user and "Şimdilik Atla" end
// on the window. A stored access without an institution re-reads it.
import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { readFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { join } from 'node:path'
import { after, before, test } from 'node:test'
import { openBrowser } from './lib/browser.mjs'
import { alertShown } from './lib/drawn.mjs'
import { answerOneTenant, control, startFakes } from './lib/fakes.mjs'
import { until } from './lib/hub.mjs'
import { freePort, startProgram } from './lib/program.mjs'
import { scaled } from './lib/time.mjs'

const SCAN_HOST = '127.0.0.7'
// The program's keys, so that quorel-sql can open its database too.
const keys = {
  QUOREL_DB_KEY: randomBytes(32).toString('hex'),
  QUOREL_MASTER_KEY: randomBytes(32).toString('hex'),
  QUOREL_SERVICE_KEY: randomBytes(32).toString('hex'),
}
let fakes
let program
let browser
let page
const listeners = []

const invoke = (command, args) =>
  page.evaluate(([c, a]) => window.__QUOREL_IPC__.invoke(c, a).catch((e) => ({ failed: e })), [command, args])

const sql = (query) => program.sql(query)

/** A plain HTTP answer on one loopback address and port: what the scan looks for. */
function listen(host, port) {
  return new Promise((resolve, reject) => {
    const server = createServer((req, res) => res.end('ok'))
    server.on('error', reject)
    server.listen(port, host, () => {
      listeners.push(server)
      resolve()
    })
  })
}

before(async () => {
  fakes = await startFakes(['zuv', 'tenant-check'])
  await control(`${fakes.zuv.control}/individuals`, [
    { uuid: 'p-1', full_name: 'A*** Y***', individual_type: 1 },
    { uuid: 'p-2', full_name: 'B*** K***', individual_type: 2 },
  ])
  program = await startProgram({ env: { QUOREL_TENANT_CHECK_URL: fakes['tenant-check'].url, ...keys } })
  browser = await openBrowser({ program })
  page = await browser.page()
  for (const port of [3000, 8000]) await listen(SCAN_HOST, port)
})

after(async () => {
  for (const s of listeners) s.close()
  await browser?.close()
  await program?.stop()
  await fakes?.stop()
})

const hashIs = (hash) => page.waitForFunction((h) => location.hash === h, hash, { timeout: scaled(60000) })
const field = (label) => page.getByLabel(label, { exact: true })
const connect = () => page.getByRole('button', { name: 'Bağlan', exact: true })

/**
 * What a page does from now on, for a failure's report: its console lines, its failed requests and
 * each command it sends the bridge, with the answer's status and the milliseconds it took.
 */
function pageTrail(page) {
  const lines = []
  const t0 = Date.now()
  const at = () => `${String(Date.now() - t0).padStart(6)} ms`
  page.on('console', (m) => lines.push(`${at()} console.${m.type()}: ${m.text()}`))
  page.on('pageerror', (e) => lines.push(`${at()} page error: ${e.message}`))
  page.on('requestfailed', (r) => lines.push(`${at()} failed: ${r.method()} ${r.url()} ${r.failure()?.errorText}`))
  page.on('request', (r) => {
    if (!r.url().includes('/__ipc/invoke')) return
    const sent = Date.now()
    const command = (() => {
      try {
        return JSON.parse(r.postData() ?? '{}').command
      } catch {
        return '?'
      }
    })()
    lines.push(`${at()} sent ${command}`)
    r.response()
      .then((res) => lines.push(`${at()} ${command}: ${res?.status() ?? 'no answer'} after ${Date.now() - sent} ms`))
      .catch(() => {})
  })
  return () => lines
}

test('a fresh folder opens the wizard; the scan dialog finds a listener on a typed range', async () => {
  await page.goto(`${program.bridge}/`)
  await hashIs('#/setup')
  await page.getByText('Quorel Kurulumu').waitFor()
  // The first choices open once the program has said how far its set-up went; the picture waits
  // for the button's colour change to end.
  await page.waitForFunction(
    () => [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Kuruluma Başla' && !b.disabled && b.getAnimations().length === 0),
    null,
    { timeout: scaled(60000) },
  )
  await browser.screenshot(page, 'welcome')
  // A reload comes back to the step it left, the welcome step and the credentials step alike.
  await page.reload()
  await page.getByText('Quorel Kurulumu').waitFor()
  await page.getByRole('button', { name: 'Kuruluma Başla' }).click()
  await page.getByText('Bağlantı Bilgileri').waitFor()
  await page.reload()
  await hashIs('#/setup')
  await page.getByText('Bağlantı Bilgileri').waitFor()
  await page.getByTestId('detecting').waitFor({ state: 'detached', timeout: scaled(60000) })
  await browser.screenshot(page, 'credentials')

  await page.getByRole('button', { name: 'Otomatik Tara' }).click()
  await page.getByLabel('Başlangıç IP').fill(SCAN_HOST)
  await page.getByLabel('Bitiş IP').fill(SCAN_HOST)
  await browser.screenshot(page, 'scan')
  await page.getByRole('button', { name: 'Tara', exact: true }).click()
  await page.waitForFunction(
    (host) => document.querySelector('#setup-server-url')?.value.includes(host),
    SCAN_HOST,
    { timeout: scaled(60000) },
  )
  assert.equal(await field('Zuv Erişim Adresi').inputValue(), `http://${SCAN_HOST}:3000`)

  await page.getByRole('button', { name: 'Nasıl bulunur?' }).click()
  const help = page.getByRole('dialog', { name: 'Zuv Erişim Adresini Nasıl Bulurum?' })
  const picture = help.getByRole('img', { name: 'BKDS Zuv Erişim Adresi ekran görüntüsü' })
  await picture.waitFor()
  // The picture's texts, drawn with this browser's fonts: none runs into another, and those of
  // the address box stay inside it.
  const faults = await picture.evaluate(async (img) => {
    const box = document.createElement('div')
    // The picture is inlined as a data address; the page's rules allow no fetch of one.
    const src = img.src
    const comma = src.indexOf(',')
    box.innerHTML = !src.startsWith('data:')
      ? await (await fetch(src)).text()
      : src.slice(0, comma).endsWith(';base64')
        ? new TextDecoder().decode(Uint8Array.from(atob(src.slice(comma + 1)), (c) => c.charCodeAt(0)))
        : decodeURIComponent(src.slice(comma + 1))
    document.body.append(box)
    try {
      const svg = box.querySelector('svg')
      const frame = [...svg.querySelectorAll('rect')].find((r) => r.getAttribute('stroke') === '#dc2626').getBBox()
      const texts = [...svg.querySelectorAll('text')].map((t) => ({ name: t.textContent, b: t.getBBox() }))
      const meet = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height
      const out = ['Zuv Erişim Adresi', '192.168.1.50:3000'].filter((w) => !texts.some((t) => t.name.includes(w))).map((w) => `no ${w}`)
      texts.forEach((a, i) => texts.slice(i + 1).forEach((b) => meet(a.b, b.b) && out.push(`${a.name} / ${b.name}`)))
      for (const t of texts.filter((t) => t.b.x >= frame.x && t.b.x < frame.x + frame.width)) {
        if (t.b.x + t.b.width > frame.x + frame.width || t.b.y < frame.y || t.b.y + t.b.height > frame.y + frame.height) out.push(`${t.name} leaves the box`)
      }
      return out
    } finally {
      box.remove()
    }
  })
  assert.deepEqual(faults, [])
  await browser.screenshot(page, 'help')
  await help.getByRole('button', { name: 'Kapat' }).click()
  await help.waitFor({ state: 'detached' })
})

test('a wrong password and an unreachable server show their texts', async () => {
  const zuv = fakes.zuv
  await field('Zuv Erişim Adresi').fill(zuv.url)
  await field('Kullanıcı Adı').fill(zuv.username)
  await field('Şifre').fill(`${zuv.password}-yanlis`)
  await connect().click()
  await alertShown(page, 'Kullanıcı adı veya şifre hatalı')
  await browser.screenshot(page, 'credentials-wrong')

  await field('Zuv Erişim Adresi').fill(`http://127.0.0.1:${await freePort()}/giris`)
  await field('Şifre').fill(zuv.password)
  await connect().click()
  await alertShown(page, 'Sunucuya ulaşılamıyor')
  // The address is kept as its origin only.
  assert.doesNotMatch(await field('Zuv Erişim Adresi').inputValue(), /giris/)
})

test('an unreachable institution check stops on the loading step, which leads back', async () => {
  await control(`${fakes['tenant-check'].control}/answer`, { status: 503, body: '' })
  const zuv = fakes.zuv
  await field('Zuv Erişim Adresi').fill(zuv.url)
  await field('Şifre').fill(zuv.password)
  await connect().click()
  await page.getByText('Veriler yüklenemedi').waitFor({ timeout: scaled(60000) })
  await page
    .getByRole('alert')
    .getByText('Quorel servisine ulaşılamıyor. İnternet bağlantınızı kontrol edip tekrar deneyin.')
    .waitFor()
  await browser.screenshot(page, 'loading-failed')
  await page.getByRole('button', { name: 'Geri' }).click()
  await page.getByText('Bağlantı Bilgileri').waitFor()
  // The fields keep what was sent.
  assert.equal(await field('Zuv Erişim Adresi').inputValue(), zuv.url)
})

test('two institutions open the picker; the choice signs in again and the wizard ends on the window', async () => {
  await control(`${fakes['tenant-check'].control}/answer`, {
    status: 200,
    body: JSON.stringify({
      status: 'ambiguous',
      candidates: [
        { kurum_adi: 'Deneme Kurumu', mernis_kodu: '111111', adres: 'Merkez Mah. 1' },
        { kurum_adi: 'Deneme Kurumu', mernis_kodu: '222222', adres: 'Şube Mah. 2' },
      ],
    }),
  })
  const zuv = fakes.zuv
  await field('Zuv Erişim Adresi').fill(zuv.url)
  await field('Şifre').fill(zuv.password)
  // By keyboard: "Bağlan" waits disabled while the access is checked, the picker then takes the
  // focus and keeps it, and Escape leaves it with the focus back on "Bağlan".
  await connect().press('Enter')
  const picker = page.getByRole('dialog', { name: 'Kurumunuzu Seçin' })
  await picker.getByText('Şube Mah. 2').waitFor({ timeout: scaled(60000) })
  assert.equal(await picker.getByRole('button', { name: 'Onayla' }).isDisabled(), true)
  const inPicker = () => picker.evaluate((el) => el.contains(document.activeElement))
  await until('the focus inside the picker', inPicker, 10000)
  await browser.screenshot(page, 'picker')
  for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
    await page.keyboard.press(key)
    assert.ok(await inPicker(), `${key} left the picker`)
  }
  await page.keyboard.press('Escape')
  await picker.waitFor({ state: 'detached' })
  assert.ok(await connect().evaluate((el) => el === document.activeElement), 'the focus is not on "Bağlan" after Escape')
  await connect().press('Enter')
  await picker.getByText('Şube Mah. 2').waitFor({ timeout: scaled(60000) })
  await picker.getByText('Şube Mah. 2').click()
  await picker.getByRole('button', { name: 'Onayla' }).click()

  await page.getByText('Quorel için Kullanıcı Hesabı Oluşturun').waitFor({ timeout: scaled(60000) })
  const config = await invoke('get_tenant_config')
  assert.match(JSON.stringify(config.tenant), /222222|Şube/)
  assert.equal(Number(sql("SELECT count(*) FROM individuals WHERE uuid IN ('p-1','p-2')")), 2)

  // The access is stored and nobody can sign in yet: a reload is back on the user step, not on
  // a lock screen, and so is a new window (through the people download).
  await page.reload()
  await page.getByText('Quorel için Kullanıcı Hesabı Oluşturun').waitFor({ timeout: scaled(60000) })
  assert.equal(await page.evaluate(() => location.hash), '#/setup')
  const other = await browser.newPage()
  try {
    await other.goto(`${program.bridge}/`)
    await other.getByText('Quorel için Kullanıcı Hesabı Oluşturun').waitFor({ timeout: scaled(60000) })
    assert.equal(await other.evaluate(() => location.hash), '#/setup')
  } finally {
    await other.close()
  }
  await browser.screenshot(page, 'local-user')

  await field('Kullanıcı Adı').fill('mudur')
  await field('Şifre').fill('Parola-123')
  await field('Şifre (tekrar)').fill('Parola-124')
  await page.getByRole('button', { name: 'Devam Et' }).click()
  await page.getByRole('alert').getByText('Şifreler eşleşmiyor.').waitFor()
  await field('Şifre (tekrar)').fill('Parola-123')
  await page.getByRole('button', { name: 'Devam Et' }).click()
  await page.getByText("MEBBİS'ten Kişi Listelerini Çek (İsteğe Bağlı)").waitFor({ timeout: scaled(60000) })
  await page.reload()
  await page.getByText("MEBBİS'ten Kişi Listelerini Çek (İsteğe Bağlı)").waitFor({ timeout: scaled(60000) })
  await browser.screenshot(page, 'mebbis')
  await page.getByRole('button', { name: 'Şimdilik Atla' }).click()
  await hashIs('#/')
  await page.getByRole('navigation', { name: 'Menü' }).waitFor()
  assert.equal(sql("SELECT username FROM users WHERE account_type = 'desktop'"), 'mudur')
  assert.equal((await invoke('local_user_session')).remembered_username, 'mudur')
})

test('a stored access without an institution re-reads it on the loading step', async () => {
  sql("UPDATE app_settings SET tenant = ''")
  assert.equal((await invoke('get_tenant_config')).tenant, '')
  await invoke('local_user_logout')
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/setup`)
  // The institution is read from the Zuv account again; set up, with nobody signed in: the lock.
  await hashIs('#/lock')
  assert.match((await invoke('get_tenant_config')).tenant, /Deneme Kurumu/)
})

test('client set-up: the probe shows the hub version, and the program restarts in place as a client', async () => {
  const hub = await startProgram({ env: { QUOREL_TENANT_CHECK_URL: fakes['tenant-check'].url } })
  const client = await startProgram({})
  browser.attach(client)
  const p = await browser.newPage()
  try {
    const call = async (p, token, command, args) => {
      const res = await fetch(`${p.bridge}/__ipc/invoke`, {
        method: 'POST',
        headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
        body: JSON.stringify({ command, args: args ?? {} }),
      })
      const body = await res.json().catch(() => null)
      assert.ok(res.ok, `${command}: ${res.status} ${JSON.stringify(body)}`)
      return body
    }
    const zuv = fakes.zuv
    await answerOneTenant(fakes)
    await call(hub, hub.token, 'setup_credentials', { args: { server_url: zuv.url, username: zuv.username, password: zuv.password } })
    await call(hub, hub.token, 'local_user_create', { displayName: 'mudur', password: 'Parola-123' })

    await p.goto(`${client.bridge}/`)
    await p.waitForFunction(() => location.hash === '#/setup', null, { timeout: scaled(60000) })
    await p.getByRole('button', { name: 'İstemci kurulumu: bu bilgisayarı kurulu bir ana bilgisayara bağla' }).click()
    const address = p.getByLabel('Ana bilgisayar adresi')
    assert.equal(await address.evaluate((el) => el === document.activeElement), true)
    await address.fill(hub.web)
    await p.getByRole('button', { name: 'Bağlantıyı Sına' }).click()
    await p.getByTestId('probe-ok').getByText('Bağlantı başarılı — Quorel 1.5.0').waitFor({ timeout: scaled(60000) })
    // Same version on both sides: no warning.
    assert.equal(await p.getByTestId('probe-version').count(), 0)
    await p.getByLabel('Kullanıcı Adı').fill('mudur')
    await p.getByLabel('Şifre', { exact: true }).fill('yanlis')
    await p.getByRole('button', { name: 'Bağlan ve Kur' }).click()
    await alertShown(p, 'Kullanıcı adı veya şifre hatalı. Ana bilgisayarda kurulumun tamamlandığından emin olun.').catch(async (e) => {
      await browser.screenshot(p, 'client-no-alert')
      throw new Error(`${e.message}\nclient ${client.log().slice(-6000)}\nhub ${hub.log().slice(-6000)}`)
    })
    await browser.screenshot(p, 'client')

    const oldToken = client.token
    await p.getByLabel('Şifre', { exact: true }).fill('Parola-123')
    await p.getByRole('button', { name: 'Bağlan ve Kur' }).click()
    await p.getByText('Uygulama istemci modunda yeniden başlatılıyor...').waitFor({ timeout: scaled(60000) })
    await browser.screenshot(p, 'client-restart')

    // The program re-executes in place: a new bridge token, and it answers as a client.
    const mode = await until('the program back with a new token', async () => {
      try {
        const token = readFileSync(join(client.dataDir, 'ipc-bridge.token'), 'utf8').trim()
        return token && token !== oldToken ? await call(client, token, 'get_app_mode') : null
      } catch {
        return null // not back yet
      }
    })
    assert.equal(mode, 'client')

    // As a client its lock screen signs in on the hub and leaves recovery to it.
    const token = readFileSync(join(client.dataDir, 'ipc-bridge.token'), 'utf8').trim()
    // "Beni hatırla" kept the hub session across the restart; sign out to see the lock screen.
    await call(client, token, 'local_user_logout')
    browser.attach({ ...client, token })
    await p.goto('about:blank')
    // Once in about a hundred loaded runs the page stayed short of the lock screen: what it showed,
    // what it logged, its bridge calls and both programs' logs go with the failure.
    const trail = pageTrail(p)
    await p.goto(`${client.bridge}/#/lock/recover`)
    await p.waitForFunction(() => location.hash === '#/lock', null, { timeout: scaled(60000) }).catch(async (e) => {
      await browser.screenshot(p, 'client-lock-failed')
      const seen = await p.evaluate(() => `${location.hash} | ${document.body.innerText.slice(0, 500)}`).catch(String)
      throw new Error(
        `${e.message}\npage: ${seen}\n${trail().join('\n')}\nclient ${client.log().slice(-8000)}\nhub ${hub.log().slice(-3000)}`,
      )
    })
    await p.getByText('Şifre kurtarma ana bilgisayarda yapılır.').waitFor()
    assert.equal(await p.getByRole('button', { name: 'Şifremi hatırlamıyorum' }).count(), 0)
    await browser.screenshot(p, 'client-lock')
  } finally {
    await p.close()
    await client.stop()
    await hub.stop()
  }
})
