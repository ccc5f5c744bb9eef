#pragma once

#include <atomic>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "Foundation/KvUtilities.h"

// Non-intrusive owning pointers for engine objects: SharedPtr (shared
// ownership, atomic count in a separate control block) and UniquePtr (single
// owner with a disposer policy). Dereferencing an empty pointer is a fatal
// check rather than undefined behaviour.

namespace kova {
namespace KvSmartPointer {

// Disposer policy of UniquePtr: plain delete.
struct DisposerDelete {
    template<typename T>
    static void Dispose(T* p) {
        static_assert(sizeof(T) > 0, "cannot delete an incomplete type");
        delete p;
    }
};

// Disposer policy for objects made with new[].
struct DisposerDeleteArray {
    template<typename T>
    static void Dispose(T* p) {
        static_assert(sizeof(T) > 0, "cannot delete an incomplete type");
        delete[] p;
    }
};

template<typename T, typename Disposer = DisposerDelete>
class UniquePtr {
public:
    using element_type = T;

    UniquePtr() = default;
    UniquePtr(std::nullptr_t) {}
    explicit UniquePtr(T* p) : mPtr(p) {}
    UniquePtr(UniquePtr&& other) noexcept : mPtr(other.Release()) {}
    template<typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    UniquePtr(UniquePtr<U, Disposer>&& other) noexcept : mPtr(other.Release()) {}
    UniquePtr(const UniquePtr&) = delete;
    UniquePtr& operator=(const UniquePtr&) = delete;

    ~UniquePtr() { Reset(); }

    UniquePtr& operator=(UniquePtr&& other) noexcept {
        Reset(other.Release());
        return *this;
    }
    template<typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    UniquePtr& operator=(UniquePtr<U, Disposer>&& other) noexcept {
        Reset(other.Release());
        return *this;
    }
    UniquePtr& operator=(std::nullptr_t) {
        Reset();
        return *this;
    }

    // Takes p and disposes of the object held before, unless it is p itself.
    void Reset(T* p = nullptr) {
        T* pOld = mPtr;
        mPtr = p;
        if (pOld != nullptr && pOld != p) {
            Disposer::Dispose(pOld);
        }
    }

    // Gives up ownership without disposing.
    T* Release() {
        T* p = mPtr;
        mPtr = nullptr;
        return p;
    }

    T* Get() const { return mPtr; }
    T* operator->() const {
        KV_CHECK(mPtr != nullptr);
        return mPtr;
    }
    T& operator*() const {
        KV_CHECK(mPtr != nullptr);
        return *mPtr;
    }
    explicit operator bool() const { return mPtr != nullptr; }

    friend bool operator==(const UniquePtr& a, std::nullptr_t) { return a.mPtr == nullptr; }
    friend bool operator!=(const UniquePtr& a, std::nullptr_t) { return a.mPtr != nullptr; }

private:
    T* mPtr = nullptr;
};

template<typename T, typename... Args>
UniquePtr<T> MakeUnique(Args&&... args) {
    return UniquePtr<T>(new T(std::forward<Args>(args)...));
}

namespace detail {

// Control block of SharedPtr: the owner count and how to delete the object
// with the type it was created with (so a SharedPtr<Base> deletes a Derived
// correctly even without a virtual destructor).
class SharedControlBlock {
public:
    virtual ~SharedControlBlock() = default;
    virtual void DisposeObject() = 0;

    void AddOwner() { mOwners.fetch_add(1, std::memory_order_relaxed); }
    // True when the caller removed the last owner.
    bool RemoveOwner() {
        if (mOwners.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            return true;
        }
        return false;
    }
    long Owners() const { return mOwners.load(std::memory_order_relaxed); }

private:
    std::atomic<long> mOwners{1};
};

template<typename U>
class SharedControlBlockFor final : public SharedControlBlock {
public:
    explicit SharedControlBlockFor(U* p) : mpObject(p) {}
    void DisposeObject() override { delete mpObject; }

private:
    U* mpObject;
};

} // namespace detail

template<typename T>
class SharedPtr {
public:
    using element_type = T;

    SharedPtr() = default;
    SharedPtr(std::nullptr_t) {}
    // Takes ownership of a newly created object. When the control block
    // cannot be had the object is deleted before std::bad_alloc leaves, so
    // `SharedPtr<T>(new T)` never leaks it.
    template<typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    explicit SharedPtr(U* p) {
        if (p != nullptr) {
            try {
                mpControl = new detail::SharedControlBlockFor<U>(p);
            } catch (...) {
                delete p;
                throw;
            }
            mPtr = p;
        }
    }
    SharedPtr(const SharedPtr& other) : mPtr(other.mPtr), mpControl(other.mpControl) { AddOwner(); }
    SharedPtr(SharedPtr&& other) noexcept : mPtr(other.mPtr), mpControl(other.mpControl) {
        other.mPtr = nullptr;
        other.mpControl = nullptr;
    }
    template<typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    SharedPtr(const SharedPtr<U>& other) : mPtr(other.mPtr), mpControl(other.mpControl) {
        AddOwner();
    }
    template<typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    SharedPtr(SharedPtr<U>&& other) noexcept : mPtr(other.mPtr), mpControl(other.mpControl) {
        other.mPtr = nullptr;
        other.mpControl = nullptr;
    }

    ~SharedPtr() { Reset(); }

    SharedPtr& operator=(const SharedPtr& other) {
        SharedPtr(other).Swap(*this);
        return *this;
    }
    SharedPtr& operator=(SharedPtr&& other) noexcept {
        SharedPtr(std::move(other)).Swap(*this);
        return *this;
    }
    template<typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    SharedPtr& operator=(const SharedPtr<U>& other) {
        SharedPtr(other).Swap(*this);
        return *this;
    }

    // Drops this owner; the object is deleted with the last one.
    void Reset() {
        detail::SharedControlBlock* pControl = mpControl;
        mPtr = nullptr;
        mpControl = nullptr;
        if (pControl != nullptr && pControl->RemoveOwner()) {
            pControl->DisposeObject();
            delete pControl;
        }
    }
    template<typename U>
    void Reset(U* p) {
        SharedPtr(p).Swap(*this);
    }

    void Swap(SharedPtr& other) noexcept {
        std::swap(mPtr, other.mPtr);
        std::swap(mpControl, other.mpControl);
    }

    T* Get() const { return mPtr; }
    T* operator->() const {
        KV_CHECK(mPtr != nullptr);
        return mPtr;
    }
    T& operator*() const {
        KV_CHECK(mPtr != nullptr);
        return *mPtr;
    }
    explicit operator bool() const { return mPtr != nullptr; }
    bool IsEmpty() const { return mPtr == nullptr; }
    // Number of owners (0 when empty); a snapshot when other threads share it.
    long UseCount() const { return mpControl != nullptr ? mpControl->Owners() : 0; }

    friend bool operator==(const SharedPtr& a, const SharedPtr& b) { return a.mPtr == b.mPtr; }
    friend bool operator!=(const SharedPtr& a, const SharedPtr& b) { return a.mPtr != b.mPtr; }
    friend bool operator==(const SharedPtr& a, std::nullptr_t) { return a.mPtr == nullptr; }
    friend bool operator!=(const SharedPtr& a, std::nullptr_t) { return a.mPtr != nullptr; }

private:
    template<typename U>
    friend class SharedPtr;
    template<typename To, typename From>
    friend SharedPtr<To> StaticPointerCast(const SharedPtr<From>& from);

    void AddOwner() {
        if (mpControl != nullptr) {
            mpControl->AddOwner();
        }
    }

    T* mPtr = nullptr;
    detail::SharedControlBlock* mpControl = nullptr;
};

template<typename T, typename... Args>
SharedPtr<T> MakeShared(Args&&... args) {
    return SharedPtr<T>(new T(std::forward<Args>(args)...));
}

// Shares ownership of `from` as a To (static_cast of the pointee).
template<typename To, typename From>
SharedPtr<To> StaticPointerCast(const SharedPtr<From>& from) {
    SharedPtr<To> result;
    result.mPtr = static_cast<To*>(from.mPtr);
    result.mpControl = from.mpControl;
    result.AddOwner();
    return result;
}

} // namespace KvSmartPointer
} // namespace kova
