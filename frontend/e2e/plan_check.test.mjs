// The plan check page against the real program and the lila-v4 stand-in: the form and its stored
// selection, a run without a provider, a one-day plan correction and a one-day lesson-hour
// correction from the day cards, and runs on two pages at once while Lila holds its answers.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { assertSubsequence, drawn, heard, listenFor, toastShown, watchDrawn } from './lib/drawn.mjs'
import { control } from './lib/fakes.mjs'
import { browser, calls, hub, hubForFile, must, page, program } from './lib/fileHub.mjs'
import { importedGoneLesson, istanbulDay, localPlanPerson, manualPlan, recordCalls, syncPeople, until, zuvAt } from './lib/hub.mjs'
import { signInOnWeb } from './lib/web.mjs'

const DAY = '2025-01-30'
const at = zuvAt
const sql = (q) => program.sql(q).trim()
const people = {}
const ZUV_PEOPLE = [
  { uuid: 'z-egitmen', full_name: 'E***** K1', individual_type: 2 },
  { uuid: 'z-ayse', full_name: 'A*** I***', individual_type: 1 },
]

async function localPerson(name, tc, type) {
  people[name] = await localPlanPerson(must, name, tc, type)
}
async function openCheck(query = '') {
  await page.goto('about:blank')
  await page.goto(`${program.bridge}/#/plan/kontrol${query}`)
  await page.locator('[data-view="plan-check"]').waitFor()
}
// Every line the running check shows on `p`, as it changes, and the progress events the program
// sends `p` (those of every page's runs).
async function watchProgress(p) {
  await listenFor(p, 'plan_check_progress')
  await watchDrawn(p, 'progress', () => document.querySelector('[data-testid="check-progress"] p')?.textContent)
}
const PHASE_LINE = { source: 'Planlar kıyaslanıyor', saat: 'Ders saatleri kıyaslanıyor', completion: 'Dersler denetleniyor', coverage: 'Öğrenci seansları denetleniyor' }
const progressLine = (e) => (e.day && PHASE_LINE[e.phase] ? `${PHASE_LINE[e.phase]}: ${e.day} (${e.index}/${e.total})` : FETCHING)
/**
 * The last run `p` started: its events as [phase, day, index/total] (waited for until its last day
 * is in, since the run's answer may overtake them), the lines it drew, and the lines it could draw
 * (the first one before any event, then one an event).
 */
async function lastRun(p, lastPhase) {
  const runId = (await p.evaluate(() => window.__calls.filter((c) => c.command === 'plan_check_run'))).at(-1).args.runId
  const mine = async () => ((await heard(p, 'plan_check_progress')) ?? []).filter((e) => e.run_id === runId)
  await until(`the last ${lastPhase} day of run ${runId}`, async () => (await mine()).some((e) => e.phase === lastPhase && e.index === e.total)).catch(() => {})
  const events = await mine()
  return {
    events: events.map((e) => (e.day ? [e.phase, e.day, `${e.index}/${e.total}`] : [e.phase])),
    drawn: (await drawn(p, 'progress')) ?? [],
    lines: [FETCHING, ...events.map(progressLine)],
  }
}
const CHECKS = ['Tamamlanmayan dersler', 'Öğrenci seans kapsamı', 'Lila ile plan farkı', 'Lila ile ders saati farkı']
// `p` on the range from `start` to `end` (same month) with only the checks named.
async function prepare(p, start, end, checks) {
  await p.goto('about:blank')
  await p.goto(`${program.bridge}/#/plan/kontrol?day=${start}`)
  await p.locator('[data-view="plan-check"]').waitFor()
  await p.getByRole('button', { name: 'Bitiş' }).click()
  await p.getByRole('button', { name: String(Number(end.slice(8))), exact: true }).click()
  for (const name of CHECKS) await p.getByLabel(name).setChecked(checks.includes(name))
}
// Lila's answers wait while held; the program's run is in flight once a request of it waits there.
const lilaControl = async (path, body) =>
  body === undefined ? (await fetch(`${hub.fakes['lila-v4'].control}/${path}`)).json() : control(`${hub.fakes['lila-v4'].control}/${path}`, body)
const holdLila = (on) => lilaControl('hold', { on })
const waitingAtLila = () => until('a request of the program waiting at Lila', async () => (await lilaControl('held')).count > 0)
const FETCHING = 'Dersler dış programdan getiriliyor…'

const run = async () => {
  await page.getByRole('button', { name: /^(Denetle|Yeniden denetle)$/ }).first().click()
  await page.locator('[data-view="plan-check"][data-step="done"]').waitFor()
}

hubForFile({ fakes: ['lila-v4'], people: ZUV_PEOPLE, initScripts: [recordCalls], user: { name: 'mudur', password: 'Parola-123' } }, async () => {
  await must('set_planning_config', { workingHoursStart: '08:00', workingHoursEnd: '20:00', workingWeekdays: 127, gridMinutes: 30 })
  // Every person of the Lila fixture is ours, by identity number; the two of 2025-01-29's lesson
  // are Zuv people (their readings make actual times), the others local people.
  await syncPeople(hub, ZUV_PEOPLE.length)
  for (const [uuid, name, tc] of [
    ['z-egitmen', 'Eğitmen K1', '10000002001'],
    ['z-ayse', 'Ayşe Işık', '10000001001'],
  ]) {
    await must('set_person_manual', { uuid, plainName: name, plainTc: tc })
    people[name] = uuid
  }
  await localPerson('Eğitmen K2', '10000002002', 2)
  await localPerson('Öğrenci K2', '10000001002', 1)
  await localPerson('Öğrenci K3', '10000001003', 1)
})

test('without a provider its two checks are fixed and reported as skipped; the selection survives a reload, the range does not', async () => {
  await openCheck(`?day=${DAY}`)
  await page.getByText('1 gün', { exact: true }).waitFor()
  const sourceToggle = page.getByLabel('Dış programla plan farkı')
  assert.equal(await sourceToggle.isDisabled(), true)
  assert.equal(await page.getByLabel('Dış programla ders saati farkı').isDisabled(), true)
  await page.getByLabel('Öğrenci seans kapsamı').uncheck()
  await browser.screenshot(page, 'form')
  await run()
  await page.getByText('Dış program bağlı olmadığı için atlanan denetimler: Dış programla plan farkı, Dış programla ders saati farkı').waitFor()
  await page.getByRole('heading', { name: 'Özet' }).waitFor()
  assert.equal(await page.getByTestId('fix-card').count(), 0)
  assert.deepEqual((await calls('plan_check_run'))[0].args.checks, { completion: true, coverage: false, source: true, saat: true })
  await browser.screenshot(page, 'report-no-provider')

  await openCheck()
  assert.equal(await page.getByLabel('Öğrenci seans kapsamı').isChecked(), false)
  assert.equal(await page.getByLabel('Tamamlanmayan dersler').isChecked(), true)
  assert.equal(await page.getByRole('button', { name: 'Bu ay' }).getAttribute('aria-pressed'), 'true')
  // Too long a range cannot run.
  await page.getByRole('button', { name: 'Son 30 gün' }).click()
  await page.getByText('30 gün', { exact: true }).waitFor()
})

test('a one-day plan correction sends only that day and its orphans, then checks only that day again', async () => {
  const lila = hub.fakes['lila-v4']
  await must('save_provider_credentials', { provider: 'lila', serverUrl: lila.url, username: lila.username, password: lila.password })
  await must('set_external_provider', { provider: 'lila' })
  // Imported earlier, gone at Lila since: an orphan on the day; the other day's lesson is missing.
  const orphan = await importedGoneLesson(must, DAY, people['Eğitmen K1'], people['Öğrenci K2'])
  assert.equal(orphan.status, 'applied')
  const orphanId = Number(sql("SELECT zuv_plan_id FROM external_plan_links WHERE external_plan_id='silinen-ders'"))

  await openCheck(`?day=2025-01-29`)
  await page.getByRole('button', { name: 'Bitiş' }).click()
  await page.getByRole('button', { name: '30', exact: true }).click()
  await page.getByText('2 gün', { exact: true }).waitFor()
  await page.getByLabel('Tamamlanmayan dersler').uncheck()
  await page.getByLabel('Lila ile ders saati farkı').uncheck()
  await page.getByLabel('Lila ile plan farkı').check()
  await watchProgress(page)
  await run()
  // The run's steps, each day once in order; the page drew its first line, then only lines of them.
  const checked = await lastRun(page, 'source')
  assert.deepEqual(checked.events, [['fetching'], ['source', '2025-01-29', '1/2'], ['source', DAY, '2/2']])
  assert.equal(checked.drawn[0], FETCHING)
  assertSubsequence(checked.drawn, checked.lines, 'the progress lines')
  await page.getByTestId('fix-card').waitFor()
  const card = page.locator(`[data-day="${DAY}"]`)
  const other = page.locator('[data-day="2025-01-29"]')
  await card.getByText("Quorel'da yok: 2").waitFor()
  await card.getByText("Lila'da yok: 1").waitFor()
  await card.scrollIntoViewIfNeeded()
  await browser.screenshot(page, 'report-cards')

  await hub.clearCalls()
  await card.getByRole('button', { name: /Lila'dan Kopyala/ }).click()
  const question = page.getByRole('alertdialog', { name: 'Bu günün planları güncellensin mi?' })
  await question.getByText('30 Ocak 2025 Perşembe gününde 3 değişiklik uygulanacak. Bu işlem geri alınamaz.').waitFor()
  await browser.screenshot(page, 'confirm-day-plans')
  await question.getByRole('button', { name: 'Uygula' }).click()
  await toastShown(page, '2 eklendi · 0 güncellendi · 1 kaldırıldı', { exact: true })
  await card.waitFor({ state: 'detached' })
  await other.getByText("Quorel'da yok: 1").waitFor()

  const [sent] = await calls('plan_check_apply_plans')
  assert.deepEqual(sent.args, {
    start: DAY,
    end: DAY,
    expectedProvider: 'lila',
    createLocalUnmatched: false,
    updateOnTimeChange: true,
    orphanPlanIds: [orphanId],
  })
  const reruns = await calls('plan_check_run')
  assert.deepEqual(
    reruns.map((c) => [c.args.start, c.args.end]),
    [[DAY, DAY]],
  )
  assert.equal(sql(`SELECT COUNT(*) FROM plans WHERE start_at LIKE '${DAY}%'`), '2')
  // The totals are counted again from the days: only the other day's missing lesson is left.
  await page.getByTestId('check-totals').getByText("Quorel'da eksik: 1").waitFor()
  await browser.screenshot(page, 'report-after-fix')
})

test('a one-day lesson-hour correction writes the hours into Lila and the recheck shows none left', async () => {
  const SAAT_DAY = '2025-01-29'
  // The lesson of the day as Quorel knows it, and readings that start it late. The day is older
  // than the Zuv server's read window, so the readings are written as stored ones.
  await manualPlan(must, SAAT_DAY, '09:00', people['Eğitmen K1'], [people['Ayşe Işık']])
  program.sqlAll(
    ...[
      ['r1', 'z-egitmen', 'entry', '08:50'],
      ['r2', 'z-ayse', 'entry', '09:12'],
      ['r3', 'z-ayse', 'exit', '10:05'],
      ['r4', 'z-egitmen', 'exit', '10:30'],
    ].map(([id, person, type, hhmm]) => {
      const t = at(SAAT_DAY, hhmm)
      return `INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, server_updated_at) VALUES ('${id}', '${person}', '${type}', '${t}', '${t}', '${t}')`
    }),
  )
  await must('compute_actual_plans_for_date', { date: SAAT_DAY })

  await openCheck(`?day=${SAAT_DAY}`)
  await page.getByRole('button', { name: 'Bitiş' }).click()
  await page.getByRole('button', { name: '30', exact: true }).click()
  await page.getByLabel('Lila ile plan farkı').uncheck()
  await page.getByLabel('Lila ile ders saati farkı').check()
  await run()
  const card = page.locator(`[data-day="${SAAT_DAY}"]`)
  await card.getByText('Saati düzeltilecek: 1').waitFor()
  // The fixture's other day has a lesson hour Lila cannot read.
  const unreadable = page.locator(`[data-day="${DAY}"]`)
  await unreadable.getByText('Bu günün ders saatleri alınamadı.').waitFor()
  await unreadable.getByText('Saati alınamayan gün').waitFor()
  await card.scrollIntoViewIfNeeded()
  await browser.screenshot(page, 'report-saat')

  await hub.clearCalls()
  await card.getByRole('button', { name: /Lila saatlerini güncelle/ }).click()
  const question = page.getByRole('alertdialog', { name: 'Bu günün ders saatleri yazılsın mı?' })
  await question.getByText('29 Ocak 2025 Çarşamba gününde 1 kayıt dış programa yazılacak. Bu işlem geri alınamaz.').waitFor()
  await browser.screenshot(page, 'confirm-day-saat')
  await question.getByRole('button', { name: 'Uygula' }).click()
  await toastShown(page, '1/1 kayıt güncellendi', { exact: true })
  await card.waitFor({ state: 'detached' })
  const [sent] = await calls('plan_check_apply_saat')
  assert.equal(sent.args.start, SAAT_DAY)
  assert.equal(sent.args.end, SAAT_DAY)
  assert.equal(sent.args.confirmed.length, 1)
  assert.equal(sent.args.confirmed[0].proposed, '09:12')
  // Lila holds the hour on Ayşe Işık's place in that day's lesson, and nothing else.
  assert.deepEqual(await lilaControl('recorded'), [{ plan_id: 1, plan_ogrenci_id: 100, student: 1001, date: SAAT_DAY, hour: '09:12' }])
})

test('in the LAN build a correction after the provider changed is refused and the report stays', async () => {
  const lan = await browser.newPage()
  const bodies = []
  lan.on('request', (r) => {
    if (new URL(r.url()).pathname === '/api/plan_check_apply_plans') bodies.push(JSON.parse(r.postData() ?? '{}'))
  })
  try {
    await signInOnWeb(lan, program.web)
    await lan.goto(`${program.web}/plan/kontrol?day=2025-02-03`)
    await lan.getByRole('button', { name: 'Başlangıç' }).click()
    await lan.getByRole('button', { name: '2', exact: true }).click()
    await lan.getByText('2 gün', { exact: true }).waitFor()
    for (const name of ['Tamamlanmayan dersler', 'Öğrenci seans kapsamı', 'Lila ile ders saati farkı']) await lan.getByLabel(name).uncheck()
    await lan.getByRole('button', { name: 'Denetle' }).click()
    await lan.locator('[data-view="plan-check"][data-step="done"]').waitFor()
    const fix = lan.getByTestId('fix-card')
    await fix.getByRole('button', { name: 'Planları güncelle' }).waitFor()

    await must('set_external_provider', { provider: 'ecop' })
    await fix.getByRole('button', { name: 'Planları güncelle' }).click()
    const question = lan.getByRole('alertdialog', { name: 'Planlar güncellensin mi?' })
    await question.getByText('2025-02-02 – 2025-02-03 aralığında 2 değişiklik uygulanacak. Bu işlem geri alınamaz.').waitFor()
    await question.getByRole('button', { name: 'Uygula' }).click()
    const message = 'Entegrasyon rapordan sonra değişti. Güvenli biçimde devam etmek için raporu yeniden çalıştırın.'
    await lan.getByRole('alert').filter({ hasText: message }).waitFor()
    await lan.getByRole('heading', { name: 'Özet' }).waitFor()
    await fix.waitFor()
    await browser.screenshot(lan, 'lan-provider-changed')
    assert.deepEqual(bodies, [
      {
        start: '2025-02-02',
        end: '2025-02-03',
        expected_provider: 'lila',
        create_local_unmatched: false,
        update_on_time_change: true,
        orphan_plan_ids: [],
      },
    ])
  } finally {
    await must('set_external_provider', { provider: 'lila' })
    await lan.close()
  }
})

test('two pages running at once each show only their own progress', async () => {
  const second = await browser.newPage()
  try {
    await holdLila(true)
    await prepare(page, '2025-01-29', '2025-01-30', ['Lila ile plan farkı'])
    await watchProgress(page)
    await page.getByRole('button', { name: 'Denetle' }).click()
    await waitingAtLila()
    await page.getByTestId('check-progress').getByText(FETCHING).waitFor()
    await browser.screenshot(page, 'running')

    // The other page's run needs no provider, so it runs to the end while the first one waits.
    await prepare(second, '2025-02-02', '2025-02-03', ['Tamamlanmayan dersler'])
    await watchProgress(second)
    await second.getByRole('button', { name: 'Denetle' }).click()
    await second.locator('[data-view="plan-check"][data-step="done"]').waitFor()
    // A run without a provider may end within one drawing of the page, its day lines never drawn
    // (seen on two loaded cores): it drew its first line, then only lines of its own steps.
    const secondRun = await lastRun(second, 'completion')
    assert.deepEqual(secondRun.events, [['completion', '2025-02-02', '1/2'], ['completion', '2025-02-03', '2/2']])
    assert.ok(secondRun.drawn.length > 0, JSON.stringify(secondRun.drawn))
    assertSubsequence(secondRun.drawn, secondRun.lines, "the second page's progress lines")
    assert.equal(await page.locator('[data-view="plan-check"][data-step="running"]').count(), 1)
    assert.deepEqual(await drawn(page, 'progress'), [FETCHING])

    await holdLila(false)
    await page.locator('[data-view="plan-check"][data-step="done"]').waitFor()
    const firstRun = await lastRun(page, 'source')
    assert.deepEqual(firstRun.events, [['fetching'], ['source', '2025-01-29', '1/2'], ['source', '2025-01-30', '2/2']])
    assertSubsequence(firstRun.drawn, firstRun.lines, "the first page's progress lines")
  } finally {
    await holdLila(false)
    await second.close()
  }
})

test('a run while another provider operation holds the provider shows the busy message', async () => {
  const second = await browser.newPage()
  try {
    await holdLila(true)
    await prepare(page, '2025-01-29', '2025-01-30', ['Lila ile plan farkı'])
    await page.getByRole('button', { name: 'Denetle' }).click()
    await waitingAtLila()

    await prepare(second, '2025-01-29', '2025-01-30', ['Tamamlanmayan dersler', 'Lila ile plan farkı'])
    await second.getByRole('button', { name: 'Denetle' }).click()
    await second.getByRole('alert').filter({ hasText: 'Zamanlanmış bir dış-sistem işi çalışıyor. Birkaç dakika sonra tekrar deneyin.' }).waitFor()
    // The form stays, ready to run again.
    await second.getByRole('button', { name: 'Denetle' }).waitFor()
    assert.equal(await second.getByRole('heading', { name: 'Özet' }).count(), 0)
    await browser.screenshot(second, 'busy')

    await holdLila(false)
    await page.locator('[data-view="plan-check"][data-step="done"]').waitFor()
    await second.getByRole('button', { name: 'Denetle' }).click()
    await second.locator('[data-view="plan-check"][data-step="done"]').waitFor()
  } finally {
    await holdLila(false)
    await second.close()
  }
})

// Last in the file: the page's clock moves on past midnight.
test('a page left open past midnight takes its quick picks from the new day and no longer lights "Bu ay"', async () => {
  await openCheck()
  const thisMonth = page.getByRole('button', { name: 'Bu ay', exact: true })
  await until('"Bu ay" lit', async () => (await thisMonth.getAttribute('aria-pressed')) === 'true')
  const MONTHS = ['Oca', 'Şub', 'Mar', 'Nis', 'May', 'Haz', 'Tem', 'Ağu', 'Eyl', 'Eki', 'Kas', 'Ara']
  const short = (ymd) => `${ymd.slice(8)} ${MONTHS[Number(ymd.slice(5, 7)) - 1]} ${ymd.slice(0, 4)}`
  const range = async () => [(await page.getByRole('button', { name: 'Başlangıç' }).textContent()).trim(), (await page.getByRole('button', { name: 'Bitiş' }).textContent()).trim()]
  const pageNow = await page.evaluate(() => Date.now())
  const today = istanbulDay(pageNow)
  assert.deepEqual(await range(), [short(`${today.slice(0, 8)}01`), short(today)])
  // One second past the next midnight at the institution (+03:00), on the page's clock.
  const next = istanbulDay(Date.parse(`${today}T12:00:00+03:00`) + 86400e3)
  await page.clock.fastForward(Date.parse(`${next}T00:00:01+03:00`) - pageNow)
  await until('"Bu ay" no longer lit', async () => (await thisMonth.getAttribute('aria-pressed')) === 'false')
  assert.deepEqual(await range(), [short(`${today.slice(0, 8)}01`), short(today)])
  await browser.screenshot(page, 'day-turned')
  await page.getByRole('button', { name: 'Bugün', exact: true }).click()
  assert.deepEqual(await range(), [short(next), short(next)])
  await thisMonth.click()
  assert.deepEqual(await range(), [short(`${next.slice(0, 8)}01`), short(next)])
  assert.equal(await thisMonth.getAttribute('aria-pressed'), 'true')
})
