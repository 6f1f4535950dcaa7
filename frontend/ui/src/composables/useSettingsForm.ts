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
  mergeLoaded,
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
  /** Until the first load has answered, the form shows no values of its own. */
  const loaded = ref(false)
  const toasts = useToasts()

  const dirty = computed(() => dirtySections(form.value, baseline.value))
  const dirtyCount = computed(() => dirty.value.length)

  async function load(): Promise<void> {
    // The answers may come late (a busy hub): whatever the user types meanwhile stays.
    const asked = cloneValues(form.value)
    const read = cloneValues(asked)
    read.pollingSeconds = 1
    try {
      read.pollingSeconds = readPolling(await api.call('get_polling_interval'))
    } catch (e) {
      console.error('polling interval read failed:', e)
    }
    const base = cloneValues(read)
    try {
      const tenant = readTenantConfig(await api.call('get_tenant_config'), asked.planning)
      Object.assign(read, { planning: { ...tenant.planning } }, tenant.correction)
      Object.assign(base, { planning: { ...tenant.planning } }, tenant.correction)
    } catch (e) {
      // The form keeps what it shows; the baseline takes the defaults for the correction.
      console.error('tenant config read failed:', e)
      Object.assign(base, CORRECTION_DEFAULTS)
    } finally {
      loaded.value = true
    }
    form.value = mergeLoaded(form.value, asked, read)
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

  return { form, baseline, saving, loaded, dirty, dirtyCount, load, save, discard: load }
}
