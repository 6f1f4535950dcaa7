// A text that is nearly always short, such as a uuid or a person's name in a remote reply's rows:
// up to kInline bytes are kept in the value itself, a longer text on the heap. A page of a
// few thousand rows then reads without an allocation (and a free) for each such text, which
// were most of the reading's cost beside the scan itself; std::string keeps only 15 bytes in
// place, less than a uuid.
//
// It reads like a std::string_view (`view()`, or the implicit conversion) and compares with any
// text; `str()` makes a std::string where one is needed (a key of a set of strings).
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorel::wire {

class ShortText {
 public:
  static constexpr std::size_t kInline = 40;

  ShortText() noexcept = default;
  ShortText(std::string_view s) { set(s); }  // NOLINT: a text converts as a std::string does
  ShortText(const char* s) { set(std::string_view(s)); }
  ShortText(const std::string& s) { set(std::string_view(s)); }
  ShortText(const ShortText& o) { set(o.view()); }
  ShortText(ShortText&& o) noexcept { take(o); }
  ShortText& operator=(const ShortText& o) {
    if (this != &o) assign(o.view());
    return *this;
  }
  ShortText& operator=(ShortText&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  ShortText& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  ShortText& operator=(const char* s) { return *this = std::string_view(s); }
  ShortText& operator=(const std::string& s) { return *this = std::string_view(s); }
  ~ShortText() { release(); }

  // Replaces the content; `s` may lie inside this value's own text.
  void assign(std::string_view s) {
    if (!heap_ && s.size() <= kInline) {
      if (!s.empty()) std::memmove(u_.in, s.data(), s.size());
      size_ = static_cast<std::uint32_t>(s.size());
      return;
    }
    ShortText fresh(s);
    release();
    take(fresh);
  }
  void clear() noexcept {
    release();
    size_ = 0;
  }

  std::string_view view() const noexcept { return {data(), size_}; }
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  const char* data() const noexcept { return heap_ ? u_.heap : u_.in; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  friend bool operator==(const ShortText& a, const ShortText& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const ShortText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const ShortText& a, const char* b) noexcept { return a.view() == std::string_view(b); }
  friend bool operator==(const ShortText& a, const std::string& b) noexcept { return a.view() == std::string_view(b); }
  friend std::strong_ordering operator<=>(const ShortText& a, const ShortText& b) noexcept {
    return a.view() <=> b.view();
  }

 private:
  // Into an empty value (nothing to release).
  void set(std::string_view s) {
    if (s.size() > UINT32_MAX) throw std::length_error("text too long");
    size_ = static_cast<std::uint32_t>(s.size());
    if (s.size() <= kInline) {
      if (!s.empty()) std::memcpy(u_.in, s.data(), s.size());
      heap_ = false;
      return;
    }
    u_.heap = new char[s.size()];
    std::memcpy(u_.heap, s.data(), s.size());
    heap_ = true;
  }
  // Moves `o`'s content into this value, which holds nothing to release; `o` is left empty.
  void take(ShortText& o) noexcept {
    size_ = o.size_;
    heap_ = o.heap_;
    if (heap_) u_.heap = o.u_.heap;
    else if (size_ != 0) std::memcpy(u_.in, o.u_.in, size_);
    o.heap_ = false;
    o.size_ = 0;
  }
  void release() noexcept {
    if (heap_) delete[] u_.heap;
    heap_ = false;
  }

  union Storage {
    char in[kInline];
    char* heap;
  } u_;
  std::uint32_t size_ = 0;
  bool heap_ = false;
};

}  // namespace quorel::wire
