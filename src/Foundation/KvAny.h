#pragma once

// An owning, type-erased value holder: one value of any type, deleted through
// a virtual destructor when the holder is reset, reassigned or destroyed.
// Move-only. Reading asks for the exact stored type; any other type reads as
// absent rather than as reinterpreted bytes.
//
//   KvAny::Any data;
//   data.Emplace<GemmPlan>(m, n, k);
//   if (GemmPlan* plan = data.Get<GemmPlan>()) ...

#include <new>
#include <utility>

namespace kova {
namespace KvAny {

class Any {
public:
    Any() = default;
    ~Any() { Reset(); }
    Any(Any&& other) noexcept : mpHolder(other.mpHolder) { other.mpHolder = nullptr; }
    Any& operator=(Any&& other) noexcept {
        if (this != &other) {
            Reset();
            mpHolder = other.mpHolder;
            other.mpHolder = nullptr;
        }
        return *this;
    }
    Any(const Any&) = delete;
    Any& operator=(const Any&) = delete;

    // Replaces the value by a T built from `args`; null (and the holder
    // empty) when no memory is had.
    template<typename T, typename... Args>
    T* Emplace(Args&&... args) {
        Reset();
        Holder<T>* holder = new (std::nothrow) Holder<T>(std::forward<Args>(args)...);
        mpHolder = holder;
        return holder != nullptr ? &holder->value : nullptr;
    }

    // The value when it is a T, else null.
    template<typename T>
    T* Get() {
        return mpHolder != nullptr && mpHolder->Tag() == TagOf<T>() ? &static_cast<Holder<T>*>(mpHolder)->value
                                                                    : nullptr;
    }
    template<typename T>
    const T* Get() const {
        return const_cast<Any*>(this)->Get<T>();
    }

    bool HasValue() const { return mpHolder != nullptr; }
    void Reset() {
        delete mpHolder;
        mpHolder = nullptr;
    }

private:
    struct HolderBase {
        virtual ~HolderBase() = default;
        virtual const void* Tag() const = 0;
    };
    template<typename T>
    struct Holder final : HolderBase {
        template<typename... Args>
        explicit Holder(Args&&... args) : value(std::forward<Args>(args)...) {}
        const void* Tag() const override { return TagOf<T>(); }
        T value;
    };
    // One address per type, the same in every translation unit.
    template<typename T>
    static const void* TagOf() {
        static const char tag = 0;
        return &tag;
    }

    HolderBase* mpHolder = nullptr;
};

} // namespace KvAny
} // namespace kova
