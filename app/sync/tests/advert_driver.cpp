// The desktop side of the pairing advertisement for the mDNS check: starts
// the advertisement (arguments: device id, tag, host text), prints
// "advertising <full name>" or "failed <text>", and on the line "release"
// withdraws it, waits for the withdrawal and prints "released".

#include <iostream>
#include <string>

#include "tavik/sync/discovery/pairing_advert.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: tavik_advert_driver <device id> <tag> <host>\n";
    return 2;
  }
  auto advert = tavik::sync::run_pairing_advert(argv[1], argv[2], argv[3], 7845);
  if (!advert) {
    std::cout << "failed " << advert.error() << std::endl;
    return 0;
  }
  std::cout << "advertising " << (*advert)->fullname() << std::endl;
  std::string line;
  while (std::getline(std::cin, line) && line != "release") {
  }
  advert->reset();
  tavik::sync::join_discovery_threads();
  std::cout << "released" << std::endl;
  return 0;
}
