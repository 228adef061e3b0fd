#pragma once
// The memory of one MuPDF context: every allocation is counted against a
// byte budget, and one that would pass it, or that comes once the context's
// abort flag is set, is refused (MuPDF then throws, or evicts its store and
// tries again). The context gets locks of its own, so the flag may be set
// from another thread while it draws.
#include <atomic>
#include <cstddef>
#include <mutex>

extern "C" {
#include <mupdf/fitz.h>
}

namespace tarnwell::tools {

class MupdfMemory {
 public:
  // `abort_flag` (a cookie's abort field) outlives this object.
  MupdfMemory(std::size_t budget, const int* abort_flag);
  MupdfMemory(const MupdfMemory&) = delete;
  MupdfMemory& operator=(const MupdfMemory&) = delete;

  const fz_alloc_context* allocator() const { return &alloc_; }
  const fz_locks_context* locks() const { return &locks_; }

  // Replaces the budget; what is held already stays.
  void set_budget(std::size_t budget) { budget_.store(budget); }
  // Whether any allocation was refused for the budget.
  bool refused() const { return refused_.load(); }
  std::size_t held() const { return held_.load(); }

 private:
  static void* allocate(void* self, std::size_t size);
  static void* reallocate(void* self, void* old, std::size_t size);
  static void release(void* self, void* block);
  static void lock(void* self, int which);
  static void unlock(void* self, int which);

  bool take(std::size_t bytes);

  std::atomic<std::size_t> budget_;
  std::atomic<std::size_t> held_{0};
  std::atomic<bool> refused_{false};
  const int* abort_flag_;
  std::mutex mutexes_[FZ_LOCK_MAX];
  fz_alloc_context alloc_;
  fz_locks_context locks_;
};

}  // namespace tarnwell::tools
