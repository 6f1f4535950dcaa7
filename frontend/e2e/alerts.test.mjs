// The live alerts of the desktop window against the real program: readings added to the fake Zuv
// server flash, sound and notify once each burst. Tones and sentences are seen through wrappers
// of the page's AudioContext and speechSynthesis that record and pass on; notifications through
// the desktop shell's own list.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { control } from './lib/fakes.mjs'
import { browser, fakes, hubForFile, invoke, page, program } from './lib/fileHub.mjs'
import { until, zuvReading as reading } from './lib/hub.mjs'
import { recordSound } from './lib/pageScripts.mjs'
import { clearOfMidnight, testNow } from './lib/time.mjs'

// The readings are the program's today's, the first of them half a minute old: the file runs clear
// of Istanbul's midnight, on both sides of it.
clearOfMidnight(120, { after: 60 })

const PEOPLE = [
  { uuid: 'p-1', full_name: 'Ayşe Kaya', individual_type: 1 },
  { uuid: 'p-2', full_name: 'Mehmet Demir', individual_type: 2 },
  { uuid: 'p-3', full_name: 'Zeynep Ak', individual_type: 1 },
  { uuid: 'p-4', full_name: 'Deniz Er', individual_type: 1 },
  { uuid: 'p-5', full_name: 'Can Tekin', individual_type: 1 },
  { uuid: 'p-6', full_name: 'Ece Su', individual_type: 2 },
]
// A name of 200 characters, as a Zuv record may hold one.
const LONG_NAME = Array.from({ length: 20 }, (_, i) => `Uzunadlı${String(i).padStart(2, '0')}`).join(' ').slice(0, 200)
const LONG = { uuid: 'p-long', full_name: LONG_NAME, individual_type: 1 }

// Each new reading a second after the one before: the poller reads newest first and stops at a
// reading it holds, so two readings of the same second could come in either order.
let last = 0
const later = () => (last = Math.max(testNow(), last + 1000))

function recordAlerts() {
  window.__events = []
  // The page's own view of the program's events, to know when a reading has reached it.
  const ipc = window.__QUOREL_IPC__
  ipc.listen('activity_new', (batch) => window.__events.push(...batch.map((a) => a.uuid))).catch(() => {})
  // Visibility the test can set: Chromium's headless page is always visible.
  let hidden = false
  Object.defineProperty(document, 'visibilityState', { get: () => (hidden ? 'hidden' : 'visible') })
  window.__setHidden = (h) => {
    hidden = h
    document.dispatchEvent(new Event('visibilitychange'))
  }
}

const seen = async (uuid) => {
  try {
    await until(`${uuid} in the page`, () => page.evaluate((u) => window.__events.includes(u), uuid), 30000)
  } catch (e) {
    const stored = await invoke('query_activities', { filter: {}, page: 1, pageSize: 5 })
    throw new Error(`${e.message}; page saw ${JSON.stringify(await page.evaluate(() => window.__events))}; program has ${JSON.stringify(stored.items?.map((a) => a.uuid))}`)
  }
}
const bands = () => page.getByTestId('flash-band')

hubForFile({ people: [...PEOPLE, LONG], initScripts: [recordSound, recordAlerts], user: { name: 'mudur', password: 'Parola-123' } }, async () => {
  assert.equal((await invoke('set_polling_interval', { seconds: 1 }))?.failed, undefined)
  assert.equal((await invoke('sync_all_individuals'))?.failed, undefined)
  assert.deepEqual(await invoke('set_notification_prefs', { prefs: { mode: 'always' } }), { mode: 'always' })
  await page.evaluate(() =>
    localStorage.setItem(
      'zuv.live.prefs',
      JSON.stringify({ flash_enabled: true, flash_duration_s: 30, sound_entry: 'tone1', sound_exit: 'tts', direction_source: 'camera' }),
    ),
  )
})

test('readings in the buffer at opening raise nothing; a burst flashes each, sounds three and notifies once', async () => {
  // A reading that reaches the page while another view is open is in the buffer when the live view opens.
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/history`)
  await page.getByRole('heading', { name: 'Geçmiş' }).waitFor()
  await control(`${fakes.zuv.control}/activities`, [reading('pre-1', 'p-5', 'entry', testNow() - 30000)])
  await seen('pre-1')
  await page.getByRole('navigation', { name: 'Menü' }).getByRole('button', { name: 'Canlı Akış' }).click()
  await page.locator('tr[data-uuid="pre-1"]').waitFor()
  // The settings dropdown is a gesture that lets audio start.
  await page.getByRole('button', { name: 'Bildirim ayarları' }).click()
  await page.getByTestId('alerts-popover').waitFor()
  await page.getByRole('heading', { name: 'Canlı Akış' }).click()
  await page.getByTestId('alerts-popover').waitFor({ state: 'detached' })

  // Hidden, a flash runs no timer: it stays up however long the checks below take.
  await page.evaluate(() => window.__setHidden(true))
  const now = later() + 4000
  last = now
  await control(`${fakes.zuv.control}/activities`, [
    reading('b-1', 'p-1', 'exit', now - 4000),
    reading('b-2', 'p-2', 'entry', now - 3000),
    reading('b-3', 'p-3', 'exit', now - 2000),
    reading('b-4', 'p-4', 'entry', now - 1000),
  ])
  await until('four bands', async () => (await bands().count()) === 4)
  const shown = await bands().evaluateAll((els) => els.map((e) => [e.dataset.direction, e.innerText.replace(/\s+/g, ' ')]))
  assert.deepEqual(
    shown.map(([d, text]) => [d, ['Deniz Er', 'Zeynep Ak', 'Mehmet Demir', 'Ayşe Kaya'].find((n) => text.includes(n))]),
    [['entry', 'Deniz Er'], ['exit', 'Zeynep Ak'], ['entry', 'Mehmet Demir'], ['exit', 'Ayşe Kaya']],
  )
  await browser.screenshot(page, 'flash-four')

  // The three newest: two entries as tone 1 (660 then 880 Hz each), one exit spoken. A name
  // from the Zuv server is not a plain name the program holds, so the role is said instead.
  await until('the sounds', () => page.evaluate(() => window.__tones.length >= 4 && window.__spoken.length >= 1))
  assert.deepEqual(await page.evaluate(() => window.__tones), [660, 880, 660, 880])
  assert.deepEqual(await page.evaluate(() => window.__spoken), ['Bir öğrenci çıkış yaptı'])

  const active = await until('the notification', async () => {
    const list = await invoke('plugin:notification|get_active')
    return Array.isArray(list) && list.length > 0 ? list : null
  })
  assert.deepEqual(
    active.map((n) => [n.title, n.body]),
    [['4 hareket', '→ Deniz Er\n← Zeynep Ak\n→ Mehmet Demir\n← Ayşe Kaya']],
  )

  // One more reading while the flash is up joins it on top.
  await control(`${fakes.zuv.control}/activities`, [reading('b-5', 'p-5', 'entry', later())])
  await until('five bands', async () => (await bands().count()) === 5)
  assert.match(await bands().first().innerText(), /Can Tekin/)
  await browser.screenshot(page, 'flash-five')
  const after = await until('the second notification', async () => {
    const list = await invoke('plugin:notification|get_active')
    return list.length === 2 ? list : null
  })
  assert.equal(after[1].title, 'Giriş: Can Tekin')
  await page.evaluate(() => window.__setHidden(false))
})

test('readings that come one after another each get a band, all inside the window above a long table', async () => {
  await page.evaluate(() => {
    localStorage.setItem('zuv.live.prefs', JSON.stringify({ flash_enabled: true, flash_duration_s: 30, sound_entry: 'off', sound_exit: 'off' }))
    localStorage.setItem('zuv.live.pageSize', '50')
  })
  // Fifty readings fill the table's page; they come while another view is open.
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/history`)
  await page.getByRole('heading', { name: 'Geçmiş' }).waitFor()
  await control(
    `${fakes.zuv.control}/activities`,
    Array.from({ length: 50 }, (_, i) => reading(`long-${i}`, PEOPLE[i % PEOPLE.length].uuid, i % 2 ? 'exit' : 'entry', later())),
  )
  await until('the fifty readings stored', async () => {
    const r = await invoke('query_activities', { filter: {}, page: 1, pageSize: 100 })
    return r.items?.filter((a) => a.uuid.startsWith('long-')).length === 50
  })
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/`)
  await page.getByRole('heading', { name: 'Canlı Akış' }).waitFor()
  await until('a full page of rows', async () => (await page.locator('tr[data-uuid]').count()) >= 50)

  await page.evaluate(() => window.__setHidden(true))
  await control(`${fakes.zuv.control}/activities`, [reading('s-1', 'p-1', 'entry', later())])
  await seen('s-1')
  await until('the first band', async () => (await bands().count()) === 1)
  await control(`${fakes.zuv.control}/activities`, [reading('s-2', 'p-2', 'exit', later())])
  await seen('s-2')
  await until('the second band', async () => (await bands().count()) === 2)
  assert.deepEqual(await bands().evaluateAll((els) => els.map((e) => e.dataset.direction)), ['exit', 'entry'])

  // Each band, and the name in it, lies inside the window; the bands are of one height.
  const geometry = () =>
    bands().evaluateAll((els) =>
      els.map((e) => {
        const b = e.getBoundingClientRect()
        const name = [...e.querySelectorAll('*')].find((d) => d.children.length === 0 && /Ayşe Kaya|Mehmet Demir/.test(d.textContent ?? ''))
        const n = name?.getBoundingClientRect()
        return {
          height: b.height,
          inside: b.top >= 0 && b.bottom <= innerHeight + 0.5,
          name: name?.textContent?.trim(),
          nameInside: !!n && n.top >= b.top && n.bottom <= b.bottom + 0.5,
        }
      }),
    )
  const check = async (where) => {
    const list = await until(`the bands inside the window ${where}`, async () => {
      const l = await geometry()
      return l.length === 2 && l.every((b) => b.inside) ? l : null
    })
    assert.deepEqual(list.map((b) => [b.name, b.nameInside]), [['Mehmet Demir', true], ['Ayşe Kaya', true]], where)
    assert.ok(Math.abs(list[0].height - list[1].height) <= 1, `equal heights ${where}: ${list.map((b) => b.height)}`)
  }
  const [tableHeight, windowHeight] = await page.getByTestId('live-table').evaluate((el) => [el.getBoundingClientRect().height, innerHeight])
  assert.ok(tableHeight > windowHeight, `the table (${tableHeight} px) is longer than the window (${windowHeight} px)`)
  await check('at the top')
  await browser.screenshot(page, 'flash-two-long-table')
  await page.locator('main').evaluate((m) => m.scrollTo(0, m.scrollHeight))
  await check('scrolled to the end')
  await browser.screenshot(page, 'flash-two-scrolled')
  await page.evaluate(() => window.__setHidden(false))
})

// Each band's texts as drawn: every text box inside its band, the type no smaller than 10 px, and
// a text cut short only where it ends in an ellipsis.
const bandTexts = () =>
  bands().evaluateAll((els) =>
    els.map((band) => {
      const b = band.getBoundingClientRect()
      const leaves = [...band.querySelectorAll('*')].filter((d) => d.children.length === 0 && (d.textContent ?? '').trim() !== '')
      return {
        texts: leaves.map((d) => (d.textContent ?? '').trim()),
        outside: leaves
          .filter((d) => {
            const r = d.getBoundingClientRect()
            return r.top < b.top - 0.5 || r.bottom > b.bottom + 0.5 || r.left < b.left - 0.5 || r.right > b.right + 0.5
          })
          .map((d) => (d.textContent ?? '').trim().slice(0, 20)),
        tiny: leaves.filter((d) => parseFloat(getComputedStyle(d).fontSize) < 10).map((d) => (d.textContent ?? '').trim().slice(0, 20)),
        cut: leaves
          .filter((d) => d.scrollHeight > d.clientHeight + 1 || d.scrollWidth > d.clientWidth + 1)
          .map((d) => {
            const s = getComputedStyle(d)
            return { text: (d.textContent ?? '').trim().slice(0, 20), ellipsis: s.webkitLineClamp !== 'none' || s.textOverflow === 'ellipsis' }
          }),
      }
    }),
  )
function assertInside(list, where) {
  for (const [i, b] of list.entries()) {
    assert.deepEqual(b.outside, [], `${where}: band ${i} draws ${JSON.stringify(b.outside)} outside itself`)
    assert.deepEqual(b.tiny, [], `${where}: band ${i} shrinks ${JSON.stringify(b.tiny)} below 10 px`)
    assert.deepEqual(b.cut.filter((c) => !c.ellipsis), [], `${where}: band ${i} cuts text without an ellipsis`)
  }
}

test('each band’s text fits inside its band: a 200-character name, and six readings of one second', async () => {
  await page.evaluate(() =>
    localStorage.setItem('zuv.live.prefs', JSON.stringify({ flash_enabled: true, flash_duration_s: 30, sound_entry: 'off', sound_exit: 'off' })),
  )
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/`)
  await page.getByRole('heading', { name: 'Canlı Akış' }).waitFor()
  // A search that finds none of the day's readings, nor the new ones: the table stays one row
  // high, and the flash takes the room its bands need over what lies below it.
  await page.getByPlaceholder('Ara...').fill('hiçkimse')
  await page.locator('[data-testid="live-table"][data-loading="false"] tbody td').filter({ hasText: '—' }).first().waitFor()
  await page.evaluate(() => window.__setHidden(true))

  await control(`${fakes.zuv.control}/activities`, [reading('fit-long', 'p-long', 'entry', later())])
  await seen('fit-long')
  await until('the long name’s band', async () => (await bands().count()) === 1)
  const long = await bandTexts()
  assert.ok(long[0].texts.includes(LONG_NAME), JSON.stringify(long[0].texts))
  assertInside(long, 'the long name')
  await browser.screenshot(page, 'flash-long-name')
  // Shown, the flash runs its time and goes; the next burst has the overlay to itself.
  await page.evaluate(() => window.__setHidden(false))
  await page.clock.runFor(31000)
  await page.getByTestId('live-flash').waitFor({ state: 'detached' })
  await page.evaluate(() => window.__setHidden(true))

  const t = later()
  last = t + 1000
  await control(
    `${fakes.zuv.control}/activities`,
    PEOPLE.map((p, i) => reading(`fit-${i}`, p.uuid, i % 2 ? 'exit' : 'entry', t)),
  )
  await until('six bands', async () => (await bands().count()) === 6)
  const six = await bandTexts()
  assert.deepEqual(six.map((b) => b.texts.find((x) => PEOPLE.some((p) => p.full_name === x))).sort(), PEOPLE.map((p) => p.full_name).sort())
  assertInside(six, 'six readings')
  await browser.screenshot(page, 'flash-six')
  await page.evaluate(() => window.__setHidden(false))
  await page.getByPlaceholder('Ara...').fill('')
})

test('a flash raised while the page is hidden is dropped after 60 s, else shown for its full time', async () => {
  await page.evaluate(() =>
    localStorage.setItem('zuv.live.prefs', JSON.stringify({ flash_enabled: true, flash_duration_s: 5, sound_entry: 'off', sound_exit: 'off' })),
  )
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/`)
  await page.getByRole('heading', { name: 'Canlı Akış' }).waitFor()

  await page.evaluate(() => window.__setHidden(true))
  await control(`${fakes.zuv.control}/activities`, [reading('h-1', 'p-1', 'entry', later())])
  await seen('h-1')
  await until('the waiting flash', async () => (await bands().count()) === 1)
  await page.clock.runFor(61000)
  assert.equal(await bands().count(), 1, 'no timer runs while hidden')
  await page.evaluate(() => window.__setHidden(false))
  await page.getByTestId('live-flash').waitFor({ state: 'detached' })

  await page.evaluate(() => window.__setHidden(true))
  await control(`${fakes.zuv.control}/activities`, [reading('h-2', 'p-2', 'exit', later())])
  await seen('h-2')
  await until('the second waiting flash', async () => (await bands().count()) === 1)
  await page.clock.runFor(30000)
  await page.evaluate(() => window.__setHidden(false))
  await page.clock.runFor(4500)
  assert.equal(await bands().count(), 1, 'the full five seconds run from being shown')
  await page.clock.runFor(1000)
  await page.getByTestId('live-flash').waitFor({ state: 'detached' })
})

test('the alert settings save the sounds, and the sound toggle brings them back', async () => {
  await page.getByRole('button', { name: 'Bildirim ayarları' }).click()
  const pop = page.getByTestId('alerts-popover')
  await pop.getByLabel('Giriş sesi').selectOption('tts_first')
  await pop.getByLabel('Çıkış sesi').selectOption('tone2')
  await browser.screenshot(page, 'alerts-popover')
  const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('zuv.live.prefs')))
  assert.deepEqual(
    (({ sound_entry, sound_exit, tts_name_style_entry }) => ({ sound_entry, sound_exit, tts_name_style_entry }))(await stored()),
    { sound_entry: 'tts', sound_exit: 'tone2', tts_name_style_entry: 'first' },
  )
  await page.getByRole('heading', { name: 'Canlı Akış' }).click()
  const toggle = page.getByRole('button', { name: 'Ses', exact: true })
  await toggle.click()
  assert.deepEqual([(await stored()).sound_entry, (await stored()).sound_exit], ['off', 'off'])
  await toggle.click()
  const back = await stored()
  assert.deepEqual([back.sound_entry, back.sound_exit, back.tts_name_style_entry], ['tts', 'tone2', 'first'])
})
