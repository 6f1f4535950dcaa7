// The page of the people benchmark: the real people view over one answer of list_individuals,
// searched by a text (Turkish fold, filter, sort and draw), against a plain lower-case substring
// scan of the same display names, both in the same page.
import './page.css'
import { createPinia } from 'pinia'
import { createApp, h, nextTick } from 'vue'
import { createMemoryHistory, createRouter, RouterView } from 'vue-router'
import { usePeopleCache } from '../ui/src/stores/peopleCache'
import PeopleView from '../ui/src/views/PeopleView.vue'

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!

interface Input {
  answer: string
  searches: string[]
  rounds: number
}

async function run({ answer, searches, rounds }: Input) {
  ;(window as unknown as { __QUOREL_IPC__: unknown }).__QUOREL_IPC__ = {
    invoke: async (command: string) => (command === 'list_individuals' ? JSON.parse(answer) : command.startsWith('list_') ? [] : null),
    listen: async () => () => {},
  }
  document.body.innerHTML = '<div id="app"></div>'
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/people', component: PeopleView }] })
  await router.push('/people')
  const app = createApp({ render: () => h(RouterView) }).use(createPinia()).use(router)
  app.mount('#app')
  const cache = usePeopleCache()
  for (let i = 0; i < 1000 && cache.allCache.value.size === 0; i++) await new Promise((r) => setTimeout(r, 10))
  const people = cache.allCache.value.size
  const names = [...cache.allCache.value.keys()].map((uuid) => cache.displayName(uuid))
  const field = document.querySelector<HTMLInputElement>('input[type="search"]')!

  const viewMs: number[] = []
  const scanMs: number[] = []
  const shown: number[] = []
  let sink = 0
  for (let i = 0; i < rounds; i++) {
    const text = searches[i % searches.length]!
    const t0 = performance.now()
    field.value = text
    field.dispatchEvent(new Event('input'))
    await nextTick()
    // Drawn: the rows are in the document and its layout is computed.
    void document.body.offsetHeight
    viewMs.push(performance.now() - t0)
    shown.push(document.querySelectorAll('tbody tr[data-person]').length)

    const t1 = performance.now()
    const needle = text.toLowerCase()
    let hits = 0
    for (const n of names) if (n.toLowerCase().includes(needle)) hits++
    scanMs.push(performance.now() - t1)
    sink += hits
  }
  app.unmount()
  return { people, shown: Math.min(...shown), viewMs: median(viewMs), scanMs: median(scanMs), sink }
}

;(window as unknown as { runPeopleBench: typeof run }).runPeopleBench = run
