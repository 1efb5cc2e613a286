/**
 * Whether a rejection says that the back end of this build does not offer the command at all
 * (its subsystem is not part of it yet), as opposed to a command that ran and failed.
 */
export function isMissingCommand(error: unknown): boolean {
  return typeof error === 'string' && /^Command \S+ (not found|is not available)$/.test(error);
}
