// One-shot callbacks and argument binding for tasks posted to the engine's
// threads. A base::OnceCallback owns its bound arguments and runs at most
// once; base::BindOnce binds a function, a member function (receiver first,
// as a raw pointer, a scoped_refptr or base::Unretained) or a lambda to some
// leading arguments.
#ifndef TSQ_PLATFORM_CEF_CEF_BIND_H_
#define TSQ_PLATFORM_CEF_CEF_BIND_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

namespace base {

template <typename Signature>
class OnceCallback;

// A move-only callable that runs once. Running it consumes it: afterwards it
// is null. Destroying a callback that never ran destroys its bound arguments
// (releasing any references they hold) on the destroying thread.
template <typename R, typename... Args>
class OnceCallback<R(Args...)> {
 public:
  OnceCallback() = default;
  OnceCallback(std::nullptr_t) {}
  OnceCallback(OnceCallback&&) noexcept = default;
  OnceCallback& operator=(OnceCallback&&) noexcept = default;
  OnceCallback(const OnceCallback&) = delete;
  OnceCallback& operator=(const OnceCallback&) = delete;

  // Wraps any callable that can be invoked with Args... and returns R.
  template <typename F,
            typename = std::enable_if_t<
                !std::is_same_v<std::decay_t<F>, OnceCallback> &&
                std::is_invocable_r_v<R, std::decay_t<F>&, Args...>>>
  OnceCallback(F&& f)
      : holder_(std::make_unique<Holder<std::decay_t<F>>>(std::forward<F>(f))) {
  }

  bool is_null() const { return !holder_; }
  explicit operator bool() const { return holder_ != nullptr; }
  void Reset() { holder_.reset(); }

  // Runs the callback and leaves it null. Must not be called on a null
  // callback.
  R Run(Args... args) && {
    std::unique_ptr<HolderBase> holder = std::move(holder_);
    return holder->Run(std::forward<Args>(args)...);
  }

 private:
  struct HolderBase {
    virtual ~HolderBase() = default;
    virtual R Run(Args... args) = 0;
  };
  template <typename F>
  struct Holder final : HolderBase {
    explicit Holder(F&& f) : f(std::move(f)) {}
    explicit Holder(const F& f) : f(f) {}
    R Run(Args... args) override {
      return std::invoke(f, std::forward<Args>(args)...);
    }
    F f;
  };

  std::unique_ptr<HolderBase> holder_;
};

using OnceClosure = OnceCallback<void()>;

// Marks a receiver that the callback does not keep alive. The caller promises
// the object outlives the callback.
template <typename T>
T* Unretained(T* p) {
  return p;
}

namespace internal {

template <typename... Ts>
struct TypeList {};

template <size_t N, typename List, typename = void>
struct DropTypes;
template <typename... Ts>
struct DropTypes<0, TypeList<Ts...>> {
  using type = TypeList<Ts...>;
};
template <size_t N, typename T, typename... Ts>
struct DropTypes<N, TypeList<T, Ts...>, std::enable_if_t<(N > 0)>> {
  using type = typename DropTypes<N - 1, TypeList<Ts...>>::type;
};

template <size_t N, typename List>
struct TypeAt;
template <typename T, typename... Ts>
struct TypeAt<0, TypeList<T, Ts...>> {
  using type = T;
};
template <size_t N, typename T, typename... Ts>
struct TypeAt<N, TypeList<T, Ts...>> {
  using type = typename TypeAt<N - 1, TypeList<Ts...>>::type;
};

// The return type and the full parameter list of a callable; a member
// function's receiver counts as its first parameter.
template <typename F, typename = void>
struct FunctorTraits;
template <typename R, typename... Args>
struct FunctorTraits<R (*)(Args...)> {
  using Return = R;
  using Params = TypeList<Args...>;
};
template <typename R, typename C, typename... Args>
struct FunctorTraits<R (C::*)(Args...)> {
  using Return = R;
  using Params = TypeList<C*, Args...>;
};
template <typename R, typename C, typename... Args>
struct FunctorTraits<R (C::*)(Args...) const> {
  using Return = R;
  using Params = TypeList<const C*, Args...>;
};
template <typename Sig>
struct MemberCallTraits;
template <typename R, typename C, typename... Args>
struct MemberCallTraits<R (C::*)(Args...) const> {
  using Return = R;
  using Params = TypeList<Args...>;
};
template <typename R, typename C, typename... Args>
struct MemberCallTraits<R (C::*)(Args...)> {
  using Return = R;
  using Params = TypeList<Args...>;
};
// Lambdas and other function objects with one call operator.
template <typename F>
struct FunctorTraits<F, std::void_t<decltype(&F::operator())>>
    : MemberCallTraits<decltype(&F::operator())> {};

template <typename R, typename List>
struct MakeSignature;
template <typename R, typename... Ts>
struct MakeSignature<R, TypeList<Ts...>> {
  using type = R(Ts...);
};

// A bound argument is handed over as an lvalue where the target takes an
// lvalue reference (or it is the receiver), and moved otherwise, so a
// move-only argument can be bound to a by-value parameter.
template <typename Param, typename Stored>
decltype(auto) PassBound(Stored& stored) {
  if constexpr (std::is_lvalue_reference_v<Param> || std::is_pointer_v<Param>)
    return static_cast<Stored&>(stored);
  else
    return static_cast<Stored&&>(stored);
}

template <typename F, typename Params, typename... Bound>
class BindState {
 public:
  template <typename FF, typename... BB>
  explicit BindState(FF&& f, BB&&... bound)
      : f_(std::forward<FF>(f)), bound_(std::forward<BB>(bound)...) {}

  template <typename... Unbound>
  decltype(auto) operator()(Unbound&&... unbound) {
    return Call(std::index_sequence_for<Bound...>(),
                std::forward<Unbound>(unbound)...);
  }

 private:
  template <size_t... I, typename... Unbound>
  decltype(auto) Call(std::index_sequence<I...>, Unbound&&... unbound) {
    return std::invoke(
        f_, PassBound<typename TypeAt<I, Params>::type>(std::get<I>(bound_))...,
        std::forward<Unbound>(unbound)...);
  }

  F f_;
  std::tuple<Bound...> bound_;
};

}  // namespace internal

// Binds the leading arguments of |f|: a function, a member function or a
// function object with one non-template call operator (not a generic
// lambda). For a member function the receiver comes first: a raw pointer
// (not kept alive; see Unretained), or a scoped_refptr that keeps the object
// alive until the callback runs or is destroyed. A plain callable without
// bound arguments converts to a OnceCallback directly.
template <typename F, typename... Bound>
auto BindOnce(F&& f, Bound&&... bound) {
  using Traits = internal::FunctorTraits<std::decay_t<F>>;
  using Params = typename Traits::Params;
  using Unbound = typename internal::DropTypes<sizeof...(Bound), Params>::type;
  using Sig =
      typename internal::MakeSignature<typename Traits::Return, Unbound>::type;
  return OnceCallback<Sig>(
      internal::BindState<std::decay_t<F>, Params, std::decay_t<Bound>...>(
          std::forward<F>(f), std::forward<Bound>(bound)...));
}

}  // namespace base

#endif  // TSQ_PLATFORM_CEF_CEF_BIND_H_
