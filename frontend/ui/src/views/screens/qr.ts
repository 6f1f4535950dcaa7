import QRCode from 'qrcode'

/** A text as a QR code: level M, a quiet zone of two modules, a 280 px black-on-white PNG data URL. */
export function qrDataUrl(text: string): Promise<string> {
  return QRCode.toDataURL(text, {
    errorCorrectionLevel: 'M',
    margin: 2,
    width: 280,
    type: 'image/png',
    color: { dark: '#000000', light: '#ffffff' },
  })
}
