// The page of the plan-grid benchmark: the real plan view of a past day (status mode, presence
// bands) fed with the answers the program gave, against the compute_comparison_for_date call that
// fetched its lessons; and the session opportunities of that day against the
// get_day_individual_bounds call that feeds them. Everything runs in the same page.
import './page.css'
import { timedCall as call, type BridgeAccess } from './bridge-call'
import { createPinia } from 'pinia'
import { createApp, h, nextTick } from 'vue'
import { createMemoryHistory, createRouter, RouterView } from 'vue-router'
import {
  cameraStudents,
  dayBoundsFromRows,
  lessonWindowsByPerson,
  sessionOpportunities,
  type BoundsRow,
} from '../ui/src/plan/availability'
import { parseHhmm, type PlanComparison } from '../ui/src/plan/planGrid'
import { isActivePerson, type IndividualRow } from '../ui/src/stores/peopleCache'
import PlanView from '../ui/src/views/PlanView.vue'

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)))

interface Bridge extends BridgeAccess {
  date: string
}

async function run(b: Bridge, rounds: number) {
  const fixed: Record<string, string> = {}
  for (const c of ['list_individuals', 'get_tenant_config', 'list_lesson_kinds']) fixed[c] = (await call(b, c)).text
  fixed.get_presence_for_date = (await call(b, 'get_presence_for_date', { date: b.date })).text
  const compareMs: number[] = []
  const viewMs: number[] = []
  const boundsMs: number[] = []
  const oppMs: number[] = []
  let cards = 0
  let bands = 0
  let opportunities = 0
  let columnsInView = 0
  let incomplete = 0
  for (let i = 0; i < rounds; i++) {
    const cmp = await call(b, 'compute_comparison_for_date', { date: b.date })
    compareMs.push(cmp.ms)
    const bounds = await call(b, 'get_day_individual_bounds', { date: b.date })
    boundsMs.push(bounds.ms)

    // The bridge answers parsed JSON, as the desktop window's does: the parse is the view's cost.
    const answers: Record<string, string> = { ...fixed, compute_comparison_for_date: cmp.text, get_day_individual_bounds: bounds.text }
    ;(window as unknown as { __QUOREL_IPC__: unknown }).__QUOREL_IPC__ = {
      invoke: async (command: string) => (command in answers ? JSON.parse(answers[command]) : null),
      listen: async () => () => {},
    }
    document.body.innerHTML = '<div id="app"></div>'
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/plan', name: 'plan', component: PlanView }, { path: '/:p(.*)*', component: { render: () => null } }] })
    await router.push(`/plan?day=${b.date}`)
    const t = performance.now()
    const app = createApp({ render: () => h(RouterView) }).use(createPinia()).use(router)
    app.mount('#app')
    for (;;) {
      await nextTick()
      cards = document.querySelectorAll('[data-plan-card]').length
      bands = document.querySelectorAll('[data-band]').length
      if (cards > 0 && bands > 0) break
      await new Promise((r) => setTimeout(r, 0))
    }
    void document.body.offsetHeight
    await frame()
    viewMs.push(performance.now() - t)
    // Every lesson of each column in the window is drawn (columns further off get theirs when
    // scrolled to).
    const perEducator = new Map<string, number>()
    for (const c of JSON.parse(cmp.text) as PlanComparison[]) {
      const u = c.educator?.zuv_uuid
      if (u) perEducator.set(u, (perEducator.get(u) ?? 0) + 1)
    }
    columnsInView = 0
    incomplete = 0
    for (const body of document.querySelectorAll<HTMLElement>('[data-educator-body]')) {
      const r = body.getBoundingClientRect()
      if (r.right <= 0 || r.left >= window.innerWidth) continue
      columnsInView++
      const drawn = body.querySelectorAll('[data-plan-card]').length
      if (drawn !== (perEducator.get(body.dataset.educatorBody ?? '') ?? 0)) incomplete++
    }
    app.unmount()

    // The summary's opportunities from the same answers, with the inputs they are derived from.
    const people = JSON.parse(fixed.list_individuals) as IndividualRow[]
    const lessons = JSON.parse(cmp.text) as PlanComparison[]
    const config = JSON.parse(fixed.get_tenant_config) as { working_hours_start: string; working_hours_end: string }
    const t2 = performance.now()
    const r = sessionOpportunities(people.filter(isActivePerson), cameraStudents(lessons), {
      boundsByUuid: dayBoundsFromRows(JSON.parse(bounds.text) as BoundsRow[]),
      windowsByUuid: lessonWindowsByPerson(lessons),
      floorMin: parseHhmm(config.working_hours_start),
      endMin: parseHhmm(config.working_hours_end),
      checkPresence: true,
      honorExits: true,
    })
    oppMs.push(performance.now() - t2)
    opportunities = r.unplanned.length + r.available.length
  }
  return {
    cards,
    bands,
    columnsInView,
    incomplete,
    opportunities,
    compareMs: median(compareMs),
    viewMs: median(viewMs),
    boundsMs: median(boundsMs),
    oppMs: median(oppMs),
  }
}

;(window as unknown as { runPlanGridBench: typeof run }).runPlanGridBench = run
