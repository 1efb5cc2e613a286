import qrcode from 'qrcode-generator';
import { useMemo } from 'react';

/** Bytes of the text in UTF-8, as the single-byte string the generator's byte mode reads. */
function utf8Binary(text: string): string {
  let out = '';
  for (const byte of new TextEncoder().encode(text)) out += String.fromCharCode(byte);
  return out;
}

/** The QR symbol of the text at error-correction level M: its size and its dark modules. */
export function qrModules(text: string): { size: number; dark: (row: number, col: number) => boolean } {
  const code = qrcode(0, 'M');
  code.addData(utf8Binary(text), 'Byte');
  code.make();
  return { size: code.getModuleCount(), dark: (row, col) => code.isDark(row, col) };
}

/** The pairing key as a QR image with a 4-module quiet zone. */
export function PairingQr({ text }: { text: string }) {
  const path = useMemo(() => {
    const { size, dark } = qrModules(text);
    let d = '';
    for (let row = 0; row < size; row += 1) {
      for (let col = 0; col < size; col += 1) if (dark(row, col)) d += `M${col} ${row}h1v1h-1z`;
    }
    return { size, d };
  }, [text]);
  const box = `-4 -4 ${path.size + 8} ${path.size + 8}`;
  return (
    <svg
      className="pairing-qr"
      role="img"
      aria-label="Pairing code"
      data-qr-text={text}
      width={270}
      height={270}
      viewBox={box}
      shapeRendering="crispEdges"
    >
      <rect x={-4} y={-4} width={path.size + 8} height={path.size + 8} fill="#fff" />
      <path d={path.d} fill="#000" />
    </svg>
  );
}
