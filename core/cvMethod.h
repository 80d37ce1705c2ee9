// Method pointers: an object and the code to call on it, compared by both,
// as the event lists, timers and hooks keep their handlers. Made from a
// member function with TMethod<...>::Of<&Class::Member>(object).
#pragma once

namespace cv {

template <class Signature>
struct TMethod;

template <class R, class... Args>
struct TMethod<R(Args...)> {
  using TCode = R (*)(void* object, Args... args);

  void* object = nullptr;
  TCode code = nullptr;

  template <auto Member, class T>
  static TMethod Of(T* target) {
    return TMethod{target, [](void* o, Args... args) -> R { return (static_cast<T*>(o)->*Member)(args...); }};
  }

  bool Assigned() const { return code != nullptr; }
  R operator()(Args... args) const { return code(object, args...); }
  bool operator==(const TMethod& other) const = default;
};

}  // namespace cv
