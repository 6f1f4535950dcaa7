// The page of the people-cache benchmark: the UI's own cache code, fed with one answer of
// list_individuals, against JSON.parse of the same text in the same page.
import { resetPeopleCacheForTest, usePeopleCache } from '../ui/src/stores/peopleCache'

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

async function run(text: string, rounds: number) {
  // The window's bridge answers parsed JSON: loading the cache includes that parse, as it does
  // in the desktop window. The events the cache subscribes to are never sent here.
  ;(window as unknown as { __QUOREL_IPC__: unknown }).__QUOREL_IPC__ = {
    invoke: async (command: string) => (command === 'list_individuals' ? JSON.parse(text) : null),
    listen: async () => () => {},
  }
  const parse: number[] = []
  const cache: number[] = []
  const loadOnly: number[] = []
  let resolved = 0
  const uuids = (JSON.parse(text) as { uuid: string }[]).map((r) => r.uuid)
  // The parsed answer is kept until the next round, as the cache keeps its rows: both sides
  // then pay the same for the collector moving what stays alive.
  let kept: unknown = null
  for (let i = 0; i < rounds; i++) {
    let t = performance.now()
    kept = JSON.parse(text)
    parse.push(performance.now() - t)

    resetPeopleCacheForTest()
    const c = usePeopleCache()
    t = performance.now()
    await c.reload()
    loadOnly.push(performance.now() - t)
    resolved = 0
    for (const u of uuids) if (c.resolveCanonical(u)) resolved++
    cache.push(performance.now() - t)
  }
  if (!kept) throw new Error('nothing parsed')
  return { people: uuids.length, resolved, parseMs: median(parse), cacheMs: median(cache), loadMs: median(loadOnly) }
}

;(window as unknown as { runPeopleCacheBench: typeof run }).runPeopleCacheBench = run
