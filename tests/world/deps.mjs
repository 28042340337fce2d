// The pinned npm packages live in tests/node; scripts of the test world sit beside it, outside
// its node_modules lookup path, so they load the packages from there explicitly, and only the ones
// they use (short-lived helpers start in a fraction of the time).
import { createRequire } from 'node:module';

/** Loads a package of tests/node that CommonJS can load ("nostr-tools/pure", "ws", ...). */
export const pinned = createRequire(new URL('../node/package.json', import.meta.url));

/** Loads an ES-only package of tests/node by its entry file ("blossom-client-sdk/lib/index.js"). */
export async function importPinned(entry) {
  return import(new URL(`../node/node_modules/${entry}`, import.meta.url).href);
}
