import { computed, ref } from 'vue'
import { useRouter } from 'vue-router'

/**
 * A sign-in form's state: the name and password, whether it may be sent (both given, nothing
 * pending), and the send itself, which opens the home route or shows the refusal's text.
 */
export function useSignIn(login: (username: string, password: string) => Promise<unknown>, refusal: (e: unknown) => string) {
  const router = useRouter()
  const username = ref('')
  const password = ref('')
  const error = ref<string | null>(null)
  const busy = ref(false)
  const canSubmit = computed(() => !busy.value && username.value.trim() !== '' && password.value !== '')

  async function submit() {
    if (!canSubmit.value) return
    error.value = null
    busy.value = true
    try {
      await login(username.value, password.value)
      await router.replace('/')
    } catch (e) {
      error.value = refusal(e)
    } finally {
      busy.value = false
    }
  }
  return { username, password, error, busy, canSubmit, submit }
}
