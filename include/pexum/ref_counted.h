// Intrusive reference counting of the container layer: the counted base class and the
// smart pointer `Ptr` that holds one reference. Counts change atomically; nothing else
// is synchronised.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace zorv {
namespace pexum {

// Base of every reference-counted body. The count is 0 after construction; the first
// Ptr that takes the object holds the first reference, and the last release destroys it.
class ref_counted {
 public:
  ref_counted() noexcept = default;
  ref_counted(const ref_counted&) noexcept {}
  ref_counted& operator=(const ref_counted&) noexcept { return *this; }
  virtual ~ref_counted() = default;

  void add_ref() const noexcept { count_.fetch_add(1, std::memory_order_relaxed); }

  // Drops one reference; the object is destroyed when it was the last one.
  void release() const noexcept {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  std::uint32_t use_count() const noexcept { return count_.load(std::memory_order_acquire); }

 private:
  mutable std::atomic<std::uint32_t> count_{0};
};

}  // namespace pexum

// Holds one reference on a counted object (or nothing).
template <class B>
class Ptr {
 public:
  Ptr() noexcept = default;
  explicit Ptr(B* p) noexcept : p_(p) {
    if (p_) p_->add_ref();
  }
  Ptr(const Ptr& o) noexcept : p_(o.p_) {
    if (p_) p_->add_ref();
  }
  Ptr(Ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~Ptr() {
    if (p_) p_->release();
  }

  // Takes a reference on the new object before releasing the old one, so
  // self-assignment is safe.
  Ptr& operator=(const Ptr& o) noexcept {
    reset(o.p_);
    return *this;
  }
  Ptr& operator=(Ptr&& o) noexcept {
    if (this != &o) {
      B* old = std::exchange(p_, std::exchange(o.p_, nullptr));
      if (old) old->release();
    }
    return *this;
  }
  Ptr& operator=(B* p) noexcept {
    reset(p);
    return *this;
  }

  void reset(B* p = nullptr) noexcept {
    if (p) p->add_ref();
    B* old = std::exchange(p_, p);
    if (old) old->release();
  }

  B* get() const noexcept { return p_; }
  B* operator->() const noexcept { return p_; }
  B& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  friend bool operator==(const Ptr& a, const Ptr& b) noexcept { return a.p_ == b.p_; }

 private:
  B* p_ = nullptr;
};

}  // namespace zorv
