import tailwindcss from '@tailwindcss/vite'
import vue from '@vitejs/plugin-vue'
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vite'
import { productIcons } from '../shared/icon.mjs'

// One source, two builds: `--mode desktop` (index.html, relative assets/, hash routes, the shell's
// command bridge) and `--mode web` (web.html, /assets/, path routes, HTTP to /api/).
export default defineConfig(({ mode }) => {
  if (mode !== 'desktop' && mode !== 'web') throw new Error(`unknown mode ${mode}: desktop or web`)
  const desktop = mode === 'desktop'
  const root = fileURLToPath(new URL('.', import.meta.url))
  return {
    root,
    base: desktop ? './' : '/',
    publicDir: false,
    plugins: [vue(), tailwindcss(), productIcons({ 'icon.png': 192 })],
    define: { __QUOREL_PLATFORM__: JSON.stringify(mode) },
    server: { port: 1430, strictPort: true },
    build: {
      outDir: fileURLToPath(new URL(desktop ? '../dist' : '../dist-web', import.meta.url)),
      emptyOutDir: true,
      reportCompressedSize: false,
      rollupOptions: { input: fileURLToPath(new URL(desktop ? 'index.html' : 'web.html', import.meta.url)) },
    },
  }
})
