import { afterEach } from 'vitest';
import { cleanup, configure } from '@testing-library/react';

// The suite shares the machine with builds; waits for the page are generous so that a busy
// machine slows the tests down instead of failing them.
configure({ asyncUtilTimeout: 4000 });

afterEach(() => {
  cleanup();
});
