import { DRAG_REGION_ATTRIBUTE, SHELL_OPS, transport } from './transport';

const INTERACTIVE_ROLES = new Set(['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option']);
const INTERACTIVE_TAGS = new Set(['BUTTON', 'A', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY']);

function interactive(element: HTMLElement): boolean {
  if (INTERACTIVE_TAGS.has(element.tagName)) return true;
  if (element.isContentEditable) return true;
  const role = element.getAttribute('role');
  if (role && INTERACTIVE_ROLES.has(role)) return true;
  const tabIndex = element.getAttribute('tabindex');
  return tabIndex !== null && tabIndex !== '-1';
}

/**
 * Lets the frameless windows be moved by their marked regions: a left press directly on a
 * region element (not on an element inside it) starts a window drag, a double press toggles
 * maximise. Presses on controls never drag. Returns the operation that stops listening.
 */
export function installDragRegions(target: Document = document): () => void {
  const onPress = (event: MouseEvent) => {
    if (event.button !== 0) return;
    const element = event.target;
    if (!(element instanceof HTMLElement)) return;
    if (!element.hasAttribute(DRAG_REGION_ATTRIBUTE) || interactive(element)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    const op = event.detail === 2 ? SHELL_OPS.windowToggleMaximize : SHELL_OPS.windowStartDrag;
    transport()
      .invoke(op, {})
      .catch(() => {});
  };
  target.addEventListener('mousedown', onPress, true);
  return () => target.removeEventListener('mousedown', onPress, true);
}
