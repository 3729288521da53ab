// The fake host's basic suite (acquiring and releasing suites), its handle
// suite and its ANSI routines.
#include "tests/hosts/aex/fake_host_books.h"

namespace aex_test {

// --- Basic suite -------------------------------------------------------------

SPErr sp_acquire(const char* name, A_long version, const void** suite) {
  // Null arguments are refused before locking, and *suite is cleared so every later failure
  // returns null.
  if (!name || !suite) return kSPBadParameterError;
  *suite = nullptr;
  auto& s = active();
  std::lock_guard lock(s.mu);
  suite_entry* e = s.find_suite(name, version);
  if (!e) {
    // An unknown name or version is noted; a removed suite fails the same way without a note.
    s.note(cat("AcquireSuite: no suite \"", name, "\" version ", version, " in any host"));
    return kSPSuiteNotFoundError;
  }
  if (e->removed) return kSPSuiteNotFoundError;
  // Counted so sp_release can catch a release without a matching acquire.
  ++e->outstanding;
  *suite = e->table;
  return kSPNoError;
}

SPErr sp_release(const char* name, A_long version) {
  if (!name) return kSPBadParameterError;
  auto& s = active();
  std::lock_guard lock(s.mu);
  suite_entry* e = s.find_suite(name, version);
  if (!e || e->outstanding == 0) {
    s.note(cat("ReleaseSuite: \"", name, "\" version ", version, " was not acquired"));
    return kSPBadParameterError;
  }
  --e->outstanding;
  return kSPNoError;
}

// --- Handles -------------------------------------------------------------------

PF_Handle h_new(A_HandleSize size) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  // Sizes above max_allocation and the configured failure both yield a null handle.
  if (s.cfg.handle_allocation_fails || size > max_allocation) return nullptr;
  return s.make_handle(size);
}

void* h_lock(PF_Handle h) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  handle_record* rec = s.live_handle(h, "host_lock_handle");
  if (!rec) return nullptr;
  // Locks nest: each lock raises the count and needs its own unlock.
  ++rec->locks;
  return rec->data;
}

void h_unlock(PF_Handle h) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  handle_record* rec = s.live_handle(h, "host_unlock_handle");
  if (!rec) return;
  // An unlock at zero, such as the second one of unlock_twice, is noted and changes nothing.
  if (rec->locks == 0) {
    s.note("host_unlock_handle: handle is not locked");
    return;
  }
  --rec->locks;
}

void h_dispose(PF_Handle h) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  handle_record* rec = s.live_handle(h, "host_dispose_handle");
  if (!rec) return;
  // A locked handle is noted but still disposed; the record stays, emptied and marked dead.
  if (rec->locks > 0) s.note("host_dispose_handle: handle is still locked");
  std::free(rec->data);
  rec->data = nullptr;
  rec->size = 0;
  rec->locks = 0;
  rec->alive = false;
}

A_HandleSize h_size(PF_Handle h) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  handle_record* rec = s.live_handle(h, "host_get_handle_size");
  return rec ? rec->size : 0;
}

// Always moves the data, so a plug-in that keeps an address across a resize
// reads freed memory (which the sanitizers report).
PF_Err h_resize(A_HandleSize new_size, PF_Handle* hp) {
  auto& s = active();
  std::lock_guard lock(s.mu);
  if (!hp) {
    s.note("host_resize_handle: null handle pointer");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  handle_record* rec = s.live_handle(*hp, "host_resize_handle");
  if (!rec) return PF_Err_BAD_CALLBACK_PARAM;
  // A locked handle can't be resized, since its data is about to move.
  if (rec->locks > 0) {
    s.note("host_resize_handle: handle is locked");
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  if (s.cfg.handle_allocation_fails || new_size > max_allocation) return PF_Err_OUT_OF_MEMORY;
  // At least one byte is allocated, so a resize to zero never calls malloc(0).
  const std::size_t n = static_cast<std::size_t>(std::max<A_HandleSize>(new_size, 1));
  void* moved = std::malloc(n);
  if (!moved) return PF_Err_OUT_OF_MEMORY;
  // The block is filled before copying the smaller size, e.g. growing 8 bytes to 12 leaves the
  // last 4 as handle_fill.
  std::memset(moved, handle_fill, n);
  std::memcpy(moved, rec->data, static_cast<std::size_t>(std::min(rec->size, new_size)));
  std::free(rec->data);
  rec->data = nullptr;
  // The old record dies and *hp becomes the address of the new record's data pointer, also its key
  // in handles.
  if (s.cfg.resize_moves_handle) {
    rec->alive = false;
    auto fresh = std::make_unique<handle_record>();
    fresh->data = moved;
    fresh->size = new_size;
    *hp = &fresh->data;
    s.handles.emplace(static_cast<const void*>(*hp), std::move(fresh));
    return PF_Err_NONE;
  }
  rec->data = moved;
  rec->size = new_size;
  return PF_Err_NONE;
}

// --- ANSI ----------------------------------------------------------------------

A_long ansi_sprintf(A_char* buffer, const A_char* format, ...) {
  auto& s = active();
  if (!buffer || !format) {
    std::lock_guard lock(s.mu);
    s.note("sprintf: null buffer or format");
    return -1;
  }
  va_list args;
  va_start(args, format);
  // Writes at most ansi_capacity bytes including the terminator; the lock is taken only for notes.
  const int n = std::vsnprintf(buffer, ansi_capacity, format, args);
  va_end(args);
  // vsnprintf truncated the text, so the length actually written, ansi_capacity - 1, is returned.
  if (n >= static_cast<int>(ansi_capacity)) {
    std::lock_guard lock(s.mu);
    s.note(cat("sprintf: ", n, " characters do not fit ", ansi_capacity - 1));
    return static_cast<A_long>(ansi_capacity - 1);
  }
  return n;
}

A_char* ansi_strcpy(A_char* dest, const A_char* src) {
  auto& s = active();
  if (!dest || !src) {
    std::lock_guard lock(s.mu);
    s.note("strcpy: null argument");
    return dest;
  }
  // n reaching ansi_capacity means no terminator within capacity, so the text is too long.
  const std::size_t n = strnlen(src, ansi_capacity);
  if (n == ansi_capacity) {
    std::lock_guard lock(s.mu);
    s.note(cat("strcpy: text does not fit ", ansi_capacity - 1, " characters"));
  }
  // Copies at most ansi_capacity - 1 characters and terminates; memmove tolerates overlapping
  // buffers.
  const std::size_t copied = std::min(n, ansi_capacity - 1);
  std::memmove(dest, src, copied);
  dest[copied] = '\0';
  return dest;
}

}  // namespace aex_test
