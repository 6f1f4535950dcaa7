// Benchmark: the display-screen app's pure-script crypto against WebCrypto in the same Chromium
// page, on a page from 127.0.0.1 (a secure context, where WebCrypto exists): deriving a screen key
// with 200,000 PBKDF2 rounds, and opening a 200 KB snapshot envelope (base64, AES-256-GCM, JSON)
// with the page's own AES-GCM against the same opening with WebCrypto's.
// Usage: node bench/screen-crypto.mjs QUOREL_BIN QUOREL_FAKE_BIN   (run by scripts/bench)
import { reportRatio, runBench } from './lib.mjs'

const LIMIT = 4

await runBench({ entry: 'screen-crypto-page.js' }, async ({ openPage }) => {
  const page = await openPage()
  await page.waitForFunction(() => typeof window.runScreenCryptoBench === 'function')
  const r = await page.evaluate((o) => window.runScreenCryptoBench(o), { deriveRounds: 9, openRounds: 31, iterations: 200000, payloadBytes: 200 * 1024 })
  console.log(
    `derive (200,000 rounds): page ${r.deriveMs.toFixed(1)} ms, WebCrypto ${r.subtleDeriveMs.toFixed(1)} ms; ` +
      `open (${(r.plainBytes / 1024).toFixed(0)} KB JSON): page ${r.openMs.toFixed(2)} ms, WebCrypto ${r.subtleOpenMs.toFixed(2)} ms (medians)`,
  )
  reportRatio(r.deriveMs / r.subtleDeriveMs, LIMIT, 'derive ratio')
  reportRatio(r.openMs / r.subtleOpenMs, LIMIT, 'open ratio')
})
