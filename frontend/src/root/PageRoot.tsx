import { ConfirmHost } from '../confirm/confirmService';
import { AppRoot } from './AppRoot';
import { useEscapeToMainWindow } from './backToMain';
import { windowView } from './windowViews';

function MiniRoot() {
  useEscapeToMainWindow();
  const View = windowView('mini');
  return (
    <>
      <View />
      <ConfirmHost />
    </>
  );
}

/** Mounts what the window's label asks for. */
export function PageRoot({ label }: { label: string }) {
  if (label === 'mini') return <MiniRoot />;
  if (label === 'reminder') {
    const View = windowView('reminder');
    return <View />;
  }
  return <AppRoot />;
}
