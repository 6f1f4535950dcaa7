import vue from '@vitejs/plugin-vue'
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vitest/config'

// A test's deadline, not its expected time: a loaded machine (CI on two cores beside a build) may
// take many times the usual seconds, so the limit is generous and follows the suite's time scale.
const scale = Number(process.env.QUOREL_TEST_TIME_SCALE || '1')
const deadline = 30000 * (Number.isFinite(scale) && scale > 0 ? scale : 1)

// Unit tests of the UI's own code in happy-dom; the browser tests (e2e/) drive the real program.
// A test file that needs no DOM opens with `// @vitest-environment node`. Each file runs in a VM
// context of its own on a worker that stays (`vmThreads`): its modules and globals are still its
// own, but the DOM's globals are not built again for each file, which was half of the suite's CPU.
export default defineConfig({
  root: fileURLToPath(new URL('..', import.meta.url)),
  plugins: [vue()],
  define: { __QUOREL_PLATFORM__: JSON.stringify('web') },
  test: {
    environment: 'happy-dom',
    include: ['ui/src/**/*.test.ts', 'shared/**/*.test.mjs', 'screen/src/**/*.test.js'],
    pool: 'vmThreads',
    maxWorkers: 2,
    testTimeout: deadline,
    hookTimeout: deadline,
  },
})
