// Sound for the screens: the unlock state (browsers allow audio only after a gesture), the tone
// tables and their synthesis, and Turkish speech.

// [frequency Hz, length ms], played in order.
export const TONES = {
  entry: {
    tone1: [[660, 90], [880, 140]],
    tone2: [[880, 70], [1175, 110]],
    tone3: [[523, 180]],
  },
  exit: {
    tone1: [[660, 90], [440, 160]],
    tone2: [[523, 80], [392, 130]],
    tone3: [[349, 200]],
  },
}

const MAX_SOUNDING = 3
let context = null
let unlock = 'unknown'
let sounding = 0
const listeners = new Set()

function setUnlock(next) {
  if (next === unlock) return
  unlock = next
  for (const l of [...listeners]) {
    try {
      l(next)
    } catch {
      // a renderer's fault
    }
  }
}

export function audioState() {
  return unlock
}

export function onAudioStateChange(listener) {
  listeners.add(listener)
  return () => listeners.delete(listener)
}

function audioContext() {
  if (!context) {
    const Ctor = globalThis.AudioContext || globalThis.webkitAudioContext
    if (!Ctor) return null
    try {
      context = new Ctor()
    } catch {
      return null
    }
  }
  return context
}

function stateFromContext(ctx) {
  setUnlock(ctx.state === 'running' ? 'unlocked' : 'locked')
}

/** From a user gesture: creates or resumes the audio context and loads the speech voices. */
export function unlockAudio() {
  try {
    globalThis.speechSynthesis?.getVoices?.()
  } catch {
    // no voices yet
  }
  try {
    const ctx = audioContext()
    if (!ctx) {
      setUnlock('locked')
      return
    }
    if (ctx.state === 'suspended') {
      const resumed = ctx.resume()
      if (resumed && resumed.then) resumed.then(() => stateFromContext(ctx), () => setUnlock('locked'))
    }
    stateFromContext(ctx)
  } catch {
    setUnlock('locked')
  }
}

/** Plays a tone sequence; a fourth while three still sound is dropped. */
export function playTone(direction, tone, volume) {
  if (sounding >= MAX_SOUNDING) return false
  const ctx = audioContext()
  if (!ctx) return false
  if (ctx.state === 'suspended') {
    try {
      const resumed = ctx.resume()
      if (resumed && resumed.catch) resumed.catch(() => {})
    } catch {
      // stays suspended
    }
  }
  stateFromContext(ctx)
  const beeps = (direction === 'entry' ? TONES.entry : TONES.exit)[tone]
  if (!beeps) return false
  sounding++
  const level = Math.max(0, Math.min(1, volume)) * 0.4
  let at = ctx.currentTime
  let length = 0
  beeps.forEach(([freq, ms], i) => {
    const osc = ctx.createOscillator()
    const gain = ctx.createGain()
    osc.type = 'sine'
    osc.frequency.value = freq
    gain.gain.setValueAtTime(0, at)
    gain.gain.linearRampToValueAtTime(level, at + 0.005)
    gain.gain.exponentialRampToValueAtTime(0.001, at + ms / 1000)
    osc.connect(gain)
    gain.connect(ctx.destination)
    osc.start(at)
    osc.stop(at + ms / 1000)
    at += ms / 1000 + 0.02
    length += ms + (i > 0 ? 20 : 0)
  })
  setTimeout(() => {
    sounding--
  }, length + 50)
  return true
}

export function speak(text, volume) {
  const synth = globalThis.speechSynthesis
  const Utterance = globalThis.SpeechSynthesisUtterance
  if (!synth || !Utterance) return
  try {
    const u = new Utterance(text)
    u.lang = 'tr-TR'
    u.volume = Math.max(0, Math.min(1, volume))
    u.rate = 1
    const voices = synth.getVoices ? synth.getVoices() : []
    const turkish = (voices || []).find((v) => /^tr/i.test(v.lang || ''))
    if (turkish) u.voice = turkish
    synth.speak(u)
  } catch {
    // no speech on this device
  }
}

export function vibrate() {
  try {
    globalThis.navigator?.vibrate?.(200)
  } catch {
    // no vibration
  }
}

/** Back to a fresh page (tests). */
export function resetAudio() {
  context = null
  unlock = 'unknown'
  sounding = 0
  listeners.clear()
}
