#pragma once
// Stands in for the system's network state in the download queue's tests:
// the queue subscribes through watch(), and the test says when the network
// comes back.
//
//   NetworkDouble network;
//   hooks.watch_network = network.watch();
//   ... network.comes_back();
//
// Thread contract: comes_back from the test's thread; the queue's callback
// runs on it.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>

#include "tavik/providers_http/network_watch.h"

namespace tavik::providers_http {

struct NetworkDouble {
  std::mutex mutex;
  NetworkCameBack came_back;

  std::function<std::unique_ptr<NetworkWatch>(NetworkCameBack)> watch() {
    return [this](NetworkCameBack told) {
      std::lock_guard lock(mutex);
      came_back = std::move(told);
      return std::make_unique<NetworkWatch>();
    };
  }
  void comes_back() {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(came_back) << "the queue watches the network";
    came_back();
  }
};

}  // namespace tavik::providers_http
