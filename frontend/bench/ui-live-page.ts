// The page of the live-feed benchmark: the real live view in grouped mode, fed with one answer
// of query_activities, against the query_activities call that fetched that answer, both in the
// same page. The view's other calls are answered at once with nothing.
import './page.css'
import { timedCall, type BridgeAccess } from './bridge-call'
import { createPinia } from 'pinia'
import { createApp, nextTick } from 'vue'
import LiveView from '../ui/src/views/LiveView.vue'

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)))

interface Bridge extends BridgeAccess {
  filter: Record<string, unknown>
}

const query = (b: Bridge) => timedCall(b, 'query_activities', { filter: b.filter, page: 1, pageSize: 5000 })

async function run(b: Bridge, rounds: number) {
  const queryMs: number[] = []
  const viewMs: number[] = []
  let groups = 0
  let rows = 0
  localStorage.setItem('zuv.live.filterType', 'group')
  for (let i = 0; i < rounds; i++) {
    const q = await query(b)
    queryMs.push(q.ms)
    const answer = q.text
    // The bridge answers parsed JSON, as the desktop window's does: the parse is the view's cost.
    ;(window as unknown as { __QUOREL_IPC__: unknown }).__QUOREL_IPC__ = {
      invoke: async (command: string) => (command === 'query_activities' ? JSON.parse(answer) : command === 'list_individuals' ? [] : null),
      listen: async () => () => {},
    }
    document.body.innerHTML = '<div id="app"></div>'
    const t = performance.now()
    const app = createApp(LiveView).use(createPinia())
    app.mount('#app')
    for (;;) {
      await nextTick()
      const badge = document.querySelector('[data-testid="group-count"]')
      if (badge && document.querySelectorAll('tr[data-person]').length > 0) break
      await new Promise((r) => setTimeout(r, 0))
    }
    // Drawn: the layout of the page is computed and a frame has passed.
    void document.body.offsetHeight
    await frame()
    viewMs.push(performance.now() - t)
    groups = Number(document.querySelector('[data-testid="group-count"]')?.textContent?.match(/\d+/)?.[0] ?? 0)
    rows = (JSON.parse(answer) as { items: unknown[] }).items.length
    app.unmount()
  }
  return { rows, groups, queryMs: median(queryMs), viewMs: median(viewMs) }
}

;(window as unknown as { runLiveBench: typeof run }).runLiveBench = run
