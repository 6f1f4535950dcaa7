import type { Plugin } from 'vite'
export function drawIcon(size: number): Uint8Array
export function iconPng(size: number): Buffer
export function productIcons(files: Record<string, number>): Plugin
