import { createPinia } from 'pinia'
import { createApp } from 'vue'
import App from './App.vue'
import { platform } from './platform'
import { createAppRouter } from './router'
import './style.css'

createApp(App).use(createPinia()).use(createAppRouter(platform.kind)).mount('#app')
