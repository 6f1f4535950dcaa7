// The tone and speech players of the live alerts (the screen editor's previews use them too).
// One audio context for the page's life; at most three tone patterns sound at once.
import type { Direction } from '../views/live/feed'

export type TonePattern = 'tone1' | 'tone2' | 'tone3'

/** Beeps as [frequency Hz, length ms], played in order. */
export const TONES: Record<TonePattern, Record<Direction, [number, number][]>> = {
  tone1: { entry: [[660, 90], [880, 140]], exit: [[660, 90], [440, 160]] },
  tone2: { entry: [[880, 70], [1175, 110]], exit: [[523, 80], [392, 130]] },
  tone3: { entry: [[523, 180]], exit: [[349, 200]] },
}
const MAX_TONES = 3
const GAP_MS = 20

let context: AudioContext | null = null
let playing = 0

function audioContext(): AudioContext | null {
  if (context) return context
  const Ctor = (globalThis as { AudioContext?: typeof AudioContext }).AudioContext
  if (!Ctor) return null
  try {
    context = new Ctor()
  } catch {
    context = null
  }
  return context
}

async function readyContext(): Promise<AudioContext | null> {
  const ctx = audioContext()
  if (!ctx) return null
  if (ctx.state !== 'running' && ctx.state !== 'closed') {
    try {
      await ctx.resume()
    } catch {
      // still suspended: audio waits for a gesture
    }
  }
  return ctx.state === 'running' ? ctx : null
}

/** Plays a direction's pattern; dropped when three already sound or audio is not allowed yet. */
export async function playTone(direction: Direction, pattern: TonePattern, volume: number): Promise<boolean> {
  if (playing >= MAX_TONES) return false
  playing++
  let held = false
  try {
    const ctx = await readyContext()
    if (!ctx) return false
    const peak = Math.min(1, Math.max(0, volume)) * 0.4
    let at = ctx.currentTime
    for (const [freq, ms] of TONES[pattern][direction]) {
      const osc = ctx.createOscillator()
      const gain = ctx.createGain()
      osc.type = 'sine'
      osc.frequency.value = freq
      const end = at + ms / 1000
      gain.gain.setValueAtTime(0, at)
      gain.gain.linearRampToValueAtTime(peak, at + 0.005)
      gain.gain.exponentialRampToValueAtTime(0.001, end)
      osc.connect(gain).connect(ctx.destination)
      osc.start(at)
      osc.stop(end)
      at = end + GAP_MS / 1000
    }
    const total = TONES[pattern][direction].reduce((s, [, ms]) => s + ms + GAP_MS, 0) + 50
    held = true
    setTimeout(() => playing--, total)
    return true
  } finally {
    if (!held) playing--
  }
}

let voicesWait: Promise<void> | null = null
function awaitVoices(synth: SpeechSynthesis): Promise<void> {
  if (synth.getVoices().length) return Promise.resolve()
  voicesWait ??= new Promise((resolve) => synth.addEventListener('voiceschanged', () => resolve(), { once: true }))
  return voicesWait
}

/** Speaks a Turkish sentence; sentences queue behind each other. */
export function speak(text: string, volume: number): void {
  const synth = (globalThis as { speechSynthesis?: SpeechSynthesis }).speechSynthesis
  const Utterance = (globalThis as { SpeechSynthesisUtterance?: typeof SpeechSynthesisUtterance }).SpeechSynthesisUtterance
  if (!synth || !Utterance) return
  void awaitVoices(synth)
  if (synth.paused) synth.resume()
  const u = new Utterance(text)
  u.lang = 'tr-TR'
  u.volume = Math.min(1, Math.max(0, volume))
  u.rate = 1
  const voice = synth.getVoices().find((v) => v.lang.toLowerCase().startsWith('tr'))
  if (voice) u.voice = voice
  synth.speak(u)
}

/** Makes audio ready after a user action: the context resumed, the speech engine woken. */
export function warmUpAudio(): void {
  void readyContext()
  const synth = (globalThis as { speechSynthesis?: SpeechSynthesis }).speechSynthesis
  if (!synth) return
  if (synth.paused) synth.resume()
  if (synth.pending && !synth.speaking) synth.cancel()
  synth.getVoices()
  void awaitVoices(synth)
}
