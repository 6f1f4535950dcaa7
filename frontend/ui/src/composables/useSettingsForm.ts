import { computed, ref } from 'vue'
import { api } from '../api'
import { useToasts } from '../stores/toasts'
import { texts } from '../texts'
import {
  CORRECTION_DEFAULTS,
  clampCorrection,
  cloneValues,
  correctionOf,
  dirtySections,
  initialValues,
  readPolling,
  readTenantConfig,
  type SettingsSection,
  type SettingsValues,
} from '../views/settings/settingsForm'

const FAILED: Record<SettingsSection, string> = {
  polling: texts.settings.pollingFailed,
  planning: texts.settings.planningFailed,
  attendanceCorrection: texts.settings.correctionFailed,
}

/** The hub's settings row on the settings page: a form, its baseline and per-section saving. */
export function useSettingsForm() {
  const form = ref<SettingsValues>(initialValues())
  const baseline = ref<SettingsValues>(initialValues())
  const saving = ref(false)
  const toasts = useToasts()

  const dirty = computed(() => dirtySections(form.value, baseline.value))
  const dirtyCount = computed(() => dirty.value.length)

  async function load(): Promise<void> {
    let seconds = 1
    try {
      seconds = readPolling(await api.call('get_polling_interval'))
    } catch (e) {
      console.error('polling interval read failed:', e)
    }
    form.value.pollingSeconds = seconds
    const base = cloneValues(form.value)
    try {
      const read = readTenantConfig(await api.call('get_tenant_config'), form.value.planning)
      form.value.planning = { ...read.planning }
      Object.assign(form.value, read.correction)
      Object.assign(base, { planning: { ...read.planning } }, read.correction)
    } catch (e) {
      // The form keeps what it shows; the baseline takes the defaults for the correction.
      console.error('tenant config read failed:', e)
      Object.assign(base, { planning: { ...form.value.planning } }, CORRECTION_DEFAULTS)
    }
    baseline.value = base
  }

  async function saveSection(section: SettingsSection): Promise<void> {
    const f = form.value
    switch (section) {
      case 'polling': {
        const seconds = f.pollingSeconds
        await api.call('set_polling_interval', { seconds })
        baseline.value.pollingSeconds = seconds
        return
      }
      case 'planning': {
        const p = { ...f.planning }
        await api.call('set_planning_config', {
          workingHoursStart: p.working_hours_start,
          workingHoursEnd: p.working_hours_end,
          workingWeekdays: p.working_weekdays,
          gridMinutes: p.grid_minutes,
        })
        baseline.value.planning = p
        return
      }
      case 'attendanceCorrection': {
        clampCorrection(f)
        const c = correctionOf(f)
        await api.call('set_attendance_correction', { ...c })
        Object.assign(baseline.value, c)
        return
      }
    }
  }

  async function save(): Promise<void> {
    if (saving.value || dirty.value.length === 0) return
    saving.value = true
    const failed: SettingsSection[] = []
    try {
      for (const section of [...dirty.value]) {
        try {
          await saveSection(section)
        } catch (e) {
          console.error(`settings section ${section} not saved:`, e)
          failed.push(section)
        }
      }
      if (failed.length === 0) toasts.success(texts.settings.saved)
      else for (const s of failed) toasts.error(FAILED[s])
    } finally {
      saving.value = false
    }
  }

  return { form, baseline, saving, dirty, dirtyCount, load, save, discard: load }
}
