// A command of a benchmark page through the program's bridge, as the desktop window sends it:
// timed from the request to its answer parsed, and its text kept to feed the view.
export interface BridgeAccess {
  bridge: string
  token: string
}

export async function timedCall(b: BridgeAccess, command: string, args: Record<string, unknown> = {}): Promise<{ ms: number; text: string }> {
  const t = performance.now()
  const res = await fetch(`${b.bridge}/__ipc/invoke`, {
    method: 'POST',
    headers: { authorization: `Bearer ${b.token}`, 'content-type': 'application/json' },
    body: JSON.stringify({ command, args }),
  })
  const text = await res.text()
  if (!res.ok) throw new Error(`${command}: ${text}`)
  JSON.parse(text)
  return { ms: performance.now() - t, text }
}
