#pragma once
// The text of a fetched feed body: the bytes as UTF-8, decoded once before
// anything reads them, so that no byte of a feed can reach the sealed
// cache as something its reader refuses.
//
// Thread contract: pure; any thread.

#include <string>

namespace tavik::integrations {

// A leading UTF-8 byte-order mark is dropped; a body that begins with a
// UTF-16 byte-order mark (either order) is decoded from UTF-16; every byte
// or unit that does not form a character, once folded lines are joined,
// becomes U+FFFD. Text that held such bytes or units comes back with its
// folded lines joined (and its line ends as LF), which the feed parser
// reads as it reads folded text.
std::string decode_feed_text(std::string body);

}  // namespace tavik::integrations
