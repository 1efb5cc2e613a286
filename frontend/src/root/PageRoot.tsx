import { ConfirmHost } from '../confirm/confirmService';
import { AppRoot } from './AppRoot';

/**
 * Mounts what the window's label asks for. The mini and reminder windows get their own roots
 * when those windows land; until then they hold only the confirmation host.
 */
export function PageRoot({ label }: { label: string }) {
  if (label === 'mini' || label === 'reminder') return <ConfirmHost />;
  return <AppRoot />;
}
