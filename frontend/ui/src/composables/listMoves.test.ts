import { describe, expect, it } from 'vitest'
import { defineComponent, h, onUpdated, ref } from 'vue'
import { flushPromises, mount } from '../testing/mount'
import { useListMoves } from './useWindowedList'

describe('the moves of a windowed list', () => {
  it('are on for the drawing after a change of the list, and off when only the window moves', async () => {
    const list = ref(['a', 'b', 'c'])
    const window = ref(0)
    const seen: string[] = []
    const View = defineComponent({
      setup() {
        const moves = useListMoves(() => list.value, 'row-move')
        // What a TransitionGroup inside reads when it updates: the class of this drawing.
        onUpdated(() => seen.push(moves.value))
        return () => h('i', { 'data-window': window.value, 'data-first': list.value[0], 'data-moves': moves.value })
      },
    })
    const w = mount(View)
    list.value = ['c', 'a', 'b']
    await flushPromises()
    window.value = 1
    await flushPromises()
    list.value = ['c', 'b', 'a']
    window.value = 2
    await flushPromises()
    expect(seen).toEqual(['row-move', '', '', 'row-move', ''])
    w.unmount()
  })
})
