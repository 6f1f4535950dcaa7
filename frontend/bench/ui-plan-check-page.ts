// The page of the plan-check benchmark: the real plan check view drawing a report with every day
// card open, fed with the plan_check_run answer the program gave, against that call; both in the
// same page. The view's other calls are answered with what the program answered once.
import './page.css'
import { timedCall as call, type BridgeAccess } from './bridge-call'
import { createPinia } from 'pinia'
import { createApp, h, nextTick } from 'vue'
import { createMemoryHistory, createRouter, RouterView } from 'vue-router'
import { texts } from '../ui/src/texts'
import PlanCheckView from '../ui/src/views/PlanCheckView.vue'

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)))
const tick = async () => {
  await nextTick()
  await new Promise((r) => setTimeout(r, 0))
}

interface Bridge extends BridgeAccess {
  args: Record<string, unknown>
}

function button(label: string): HTMLButtonElement | null {
  return [...document.querySelectorAll('button')].find((x) => x.textContent?.trim() === label) ?? null
}

async function run(b: Bridge, rounds: number) {
  const fixed: Record<string, string> = {}
  for (const c of ['list_individuals', 'get_external_provider']) fixed[c] = (await call(b, c)).text
  const runMs: number[] = []
  const viewMs: number[] = []
  let cards = 0
  let open = 0
  let rows = 0
  for (let i = 0; i < rounds; i++) {
    const checked = await call(b, 'plan_check_run', b.args)
    runMs.push(checked.ms)

    // The bridge answers parsed JSON, as the desktop window's does: the parse is the view's cost.
    // The view asks for its own range; the answer is the report of the seeded one.
    const answers: Record<string, string> = { ...fixed, plan_check_run: checked.text }
    ;(window as unknown as { __QUOREL_IPC__: unknown }).__QUOREL_IPC__ = {
      invoke: async (command: string) => (command in answers ? JSON.parse(answers[command]) : null),
      listen: async () => () => {},
    }
    document.body.innerHTML = '<div id="app"></div>'
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [
        { path: '/plan/kontrol', name: 'plan-check', component: PlanCheckView },
        { path: '/plan', name: 'plan', component: { render: () => null } },
        { path: '/plan/tespit', name: 'plan-detect', component: { render: () => null } },
      ],
    })
    await router.push('/plan/kontrol')
    const app = createApp({ render: () => h(RouterView) }).use(createPinia()).use(router)
    app.mount('#app')
    // Ready to run: the view has read the people and the provider.
    for (;;) {
      const go = button(texts.plan.check.run)
      if (go && !go.disabled) break
      await tick()
    }

    const t = performance.now()
    button(texts.plan.check.run)!.click()
    let openAll: HTMLButtonElement | null = null
    while (!(openAll = button(texts.plan.check.openAll))) await tick()
    openAll.click()
    for (;;) {
      await tick()
      const details = document.querySelectorAll<HTMLDetailsElement>('details[data-day]')
      if (details.length > 0 && [...details].every((d) => d.open)) break
    }
    // Drawn: the layout of the page is computed and a frame has passed.
    void document.body.offsetHeight
    await frame()
    viewMs.push(performance.now() - t)

    const details = [...document.querySelectorAll<HTMLDetailsElement>('details[data-day]')]
    cards = details.length
    open = details.filter((d) => d.open && d.querySelector('.collapse-content')!.getBoundingClientRect().height > 0).length
    rows = details.reduce((n, d) => n + d.querySelectorAll('tbody tr').length, 0)
    app.unmount()
  }
  return { cards, open, rows, runMs: median(runMs), viewMs: median(viewMs) }
}

;(window as unknown as { runPlanCheckBench: typeof run }).runPlanCheckBench = run
