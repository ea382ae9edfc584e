// Carries a move-only value through interfaces that copy (std::function): a "copy"
// moves the value out of its source.
#pragma once

#include <utility>

namespace g3 {

template <typename Moveable>
class MoveOnCopy {
 public:
  MoveOnCopy() = default;
  explicit MoveOnCopy(Moveable&& m) : _move_only(std::move(m)) {}

  MoveOnCopy(const MoveOnCopy& p) : _move_only(std::move(p._move_only)) {}
  MoveOnCopy& operator=(const MoveOnCopy& p) {
    _move_only = std::move(p._move_only);
    return *this;
  }
  MoveOnCopy(MoveOnCopy&&) = default;
  MoveOnCopy& operator=(MoveOnCopy&&) = default;

  Moveable& get() { return _move_only; }
  const Moveable& get() const { return _move_only; }
  Moveable release() { return std::move(_move_only); }

 private:
  mutable Moveable _move_only;
};

}  // namespace g3
