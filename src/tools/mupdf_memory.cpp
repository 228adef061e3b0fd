/*
 * Gives MuPDF an allocator and locks whose callbacks find their object through the user pointer.
 * Each allocation reserves its bytes, header included, before the C library is asked, and a failed
 * request hands them back. Release reads the size from the header, so blocks must come from this
 * allocator.
 */
#include "tools/mupdf_memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tarnwell::tools {

namespace {

// Each block starts with its size, in a header that keeps the block's
// alignment that of malloc.
constexpr std::size_t HEADER = alignof(std::max_align_t);

std::size_t size_of(void* block) {
  std::size_t size;
  std::memcpy(&size, static_cast<char*>(block) - HEADER, sizeof size);
  return size;
}

void* start_of(void* header, std::size_t size) {
  std::memcpy(header, &size, sizeof size);
  return static_cast<char*>(header) + HEADER;
}

}  // namespace

MupdfMemory::MupdfMemory(std::size_t budget, const int* abort_flag)
    : budget_(budget),
      abort_flag_(abort_flag),
      alloc_{this, &MupdfMemory::allocate, &MupdfMemory::reallocate, &MupdfMemory::release},
      locks_{this, &MupdfMemory::lock, &MupdfMemory::unlock} {}

bool MupdfMemory::take(std::size_t bytes) {
  // A refusal for the abort flag leaves refused_ unset, so refused() speaks of the budget alone.
  if (abort_flag_ && __atomic_load_n(abort_flag_, __ATOMIC_RELAXED)) return false;
  std::size_t held = held_.load();
  do {
    // The first test keeps the subtraction from wrapping below zero. With a budget of 100 and 70
    // held, 30 bytes pass and 31 are refused.
    if (bytes > budget_.load() || held > budget_.load() - bytes) {
      refused_.store(true);
      return false;
    }
  } while (!held_.compare_exchange_weak(held, held + bytes));
  return true;
}

void* MupdfMemory::allocate(void* self, std::size_t size) {
  auto& memory = *static_cast<MupdfMemory*>(self);
  if (size > SIZE_MAX - HEADER || !memory.take(size + HEADER)) return nullptr;
  void* header = std::malloc(size + HEADER);
  if (!header) {
    memory.held_ -= size + HEADER;
    return nullptr;
  }
  return start_of(header, size);
}

// The old and the new block may both exist while the C library moves it, so
// both count until it is done.
void* MupdfMemory::reallocate(void* self, void* old, std::size_t size) {
  auto& memory = *static_cast<MupdfMemory*>(self);
  if (!old) return allocate(self, size);
  if (size == 0) {
    release(self, old);
    return nullptr;
  }
  // The old size is read now because realloc may free the block that holds it.
  const std::size_t old_size = size_of(old);
  if (size > SIZE_MAX - HEADER || !memory.take(size + HEADER)) return nullptr;
  void* header = std::realloc(static_cast<char*>(old) - HEADER, size + HEADER);
  // After a failed realloc the old block is still valid and stays counted, so only the new
  // reservation is undone.
  if (!header) {
    memory.held_ -= size + HEADER;
    return nullptr;
  }
  // Growing 100 bytes to 200 with a 16-byte header reserves 216, then returns 116.
  memory.held_ -= old_size + HEADER;
  return start_of(header, size);
}

void MupdfMemory::release(void* self, void* block) {
  if (!block) return;
  static_cast<MupdfMemory*>(self)->held_ -= size_of(block) + HEADER;
  std::free(static_cast<char*>(block) - HEADER);
}

void MupdfMemory::lock(void* self, int which) { static_cast<MupdfMemory*>(self)->mutexes_[which].lock(); }
void MupdfMemory::unlock(void* self, int which) { static_cast<MupdfMemory*>(self)->mutexes_[which].unlock(); }

}  // namespace tarnwell::tools
