import { SHELL_OPS, transport } from './transport';

/** Writes plain text to the system clipboard through the shell; resolves once written. */
export function copyText(text: string): Promise<void> {
  return transport()
    .invoke(SHELL_OPS.clipboardWriteText, { text, label: null })
    .then(() => undefined);
}
