#pragma once
// Which complete requests may take a handler thread now. Each client holds
// at most `per_client` handlers at once, and all clients but the local
// administrator together at most `others`, so a handler is always left for
// the administrator. A request over its client's share waits, in arrival
// order for that client, and is let in when a running one ends: the clients
// with waiting requests take turns, each client in turn with room lets its
// oldest in. One device can then slow only itself. At most `max_waiting`
// requests of one client wait; the server refuses more, and takes back those
// that waited too long.
//
// Not thread-safe: the server's lock guards it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarnwell::http {

struct ClientKey {
  std::string name;    // who shares a share: a peer address, or every proxied request as one
  bool admin = false;  // the local administrator: no share, never counted among the others
};

template <class Item>
class HandlerShares {
 public:
  HandlerShares(int per_client, int others, std::size_t max_waiting = SIZE_MAX)
      : per_client_(per_client), others_(others), max_waiting_(max_waiting) {}

  void set_max_waiting(std::size_t max_waiting) { max_waiting_ = max_waiting; }

  // False when a request of `key` would have to wait and its client already
  // has as many waiting as it may.
  bool may_admit(const ClientKey& key) const {
    if (key.admin) return true;
    auto it = clients_.find(key.name);
    if (it == clients_.end()) return max_waiting_ > 0 || others_running_ < others_;
    const Client& client = it->second;
    if (client.waiting.empty() && has_room(client)) return true;
    return client.waiting.size() < max_waiting_;
  }

  // True when a request of `key` may run now, and then it counts as running.
  // Otherwise it waits until a release lets it in.
  bool admit(const ClientKey& key, Item item) {
    if (key.admin) return true;
    Client& client = clients_[key.name];
    if (client.waiting.empty() && has_room(client)) {
      ++client.running;
      ++others_running_;
      return true;
    }
    if (!client.in_turn) {
      client.in_turn = true;
      turn_.push_back(key.name);
    }
    client.waiting.push_back(std::move(item));
    ++waiting_;
    return false;
  }

  // A running request of `key` has ended; the waiting requests that may run
  // now are appended to `runnable`, already counted as running.
  void release(const ClientKey& key, std::vector<Item>& runnable) {
    if (key.admin) return;
    auto it = clients_.find(key.name);
    if (it == clients_.end()) return;
    --it->second.running;
    --others_running_;
    forget_if_done(it);
    let_in_next(runnable);
  }

  // Takes `item` of `key` out of the waiting requests; false when it does not
  // wait (any more).
  bool withdraw(const ClientKey& key, const Item& item) {
    if (key.admin) return false;
    auto it = clients_.find(key.name);
    if (it == clients_.end()) return false;
    auto& waiting = it->second.waiting;
    for (auto w = waiting.begin(); w != waiting.end(); ++w) {
      if (!(*w == item)) continue;
      waiting.erase(w);
      --waiting_;
      return true;  // an emptied client leaves the turn when it comes up
    }
    return false;
  }

  // Every waiting request, handed back once (at stop).
  std::vector<Item> take_waiting() {
    std::vector<Item> all;
    for (auto& [name, client] : clients_)
      for (auto& item : client.waiting) all.push_back(std::move(item));
    for (auto it = clients_.begin(); it != clients_.end();) {
      it->second.waiting.clear();
      it->second.in_turn = false;
      it = it->second.running == 0 ? clients_.erase(it) : std::next(it);
    }
    turn_.clear();
    waiting_ = 0;
    return all;
  }

  std::size_t waiting() const { return waiting_; }
  int others_running() const { return others_running_; }

 private:
  struct Client {
    int running = 0;
    std::deque<Item> waiting;
    bool in_turn = false;  // named in turn_ (once at most)
  };
  using Clients = std::unordered_map<std::string, Client>;

  void forget_if_done(typename Clients::iterator it) {
    if (it->second.running == 0 && it->second.waiting.empty() && !it->second.in_turn) clients_.erase(it);
  }

  bool has_room(const Client& client) const { return client.running < per_client_ && others_running_ < others_; }

  void let_in(Client& client, std::vector<Item>& runnable) {
    runnable.push_back(std::move(client.waiting.front()));
    client.waiting.pop_front();
    --waiting_;
    ++client.running;
    ++others_running_;
  }

  // The next client in turn with a waiting request and room for it.
  void let_in_next(std::vector<Item>& runnable) {
    for (std::size_t tries = turn_.size(); tries > 0 && others_running_ < others_; --tries) {
      std::string name = std::move(turn_.front());
      turn_.pop_front();
      auto it = clients_.find(name);
      if (it == clients_.end()) continue;
      Client& client = it->second;
      if (!client.waiting.empty() && has_room(client)) let_in(client, runnable);
      if (client.waiting.empty()) {
        client.in_turn = false;
        forget_if_done(it);
      } else {
        turn_.push_back(std::move(name));
      }
    }
  }

  int per_client_;
  int others_;
  std::size_t max_waiting_;
  int others_running_ = 0;
  std::size_t waiting_ = 0;
  Clients clients_;
  std::deque<std::string> turn_;  // clients with waiting requests, each once, in turn
};

}  // namespace tarnwell::http
