import legacy from '@vitejs/plugin-legacy'
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import { productIcons } from '../shared/icon.mjs'
import { moduleCheckFiles } from '../shared/moduleCheck.mjs'

// Televisions and kiosks run old browsers: a module build for current ones, and a legacy build
// with its polyfills behind `nomodule` for the others.
// The build's time as 14 digits (UTC), printed by the page on its console.
const build = new Date().toISOString().replace(/\D/g, '').slice(0, 14)

export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  base: '/',
  define: { __SCREEN_BUILD__: JSON.stringify(build) },
  plugins: [
    legacy({ targets: ['defaults', 'chrome >= 49', 'safari >= 10'] }),
    productIcons({ 'icon-192.png': 192, 'icon-512.png': 512 }),
    // The page runs under a script policy without data: scripts (the LAN server's).
    moduleCheckFiles(),
  ],
  build: {
    outDir: fileURLToPath(new URL('../dist-screen', import.meta.url)),
    emptyOutDir: true,
    reportCompressedSize: false,
  },
})
