import vue from '@vitejs/plugin-vue'
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vitest/config'

// Unit tests of the UI's own code in happy-dom; the browser tests (e2e/) drive the real program.
// A test file that needs no DOM opens with `// @vitest-environment node`: building a DOM for each
// file is most of the suite's CPU.
export default defineConfig({
  root: fileURLToPath(new URL('..', import.meta.url)),
  plugins: [vue()],
  define: { __QUOREL_PLATFORM__: JSON.stringify('web') },
  test: {
    environment: 'happy-dom',
    include: ['ui/src/**/*.test.ts', 'shared/**/*.test.mjs', 'screen/src/**/*.test.js'],
    pool: 'threads',
    maxWorkers: 2,
  },
})
