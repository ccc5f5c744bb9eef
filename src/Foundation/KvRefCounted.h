#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "Foundation/KvUtilities.h"

namespace kova {

// Base of intrusively reference-counted engine objects. The count starts at
// 0 and is changed only by ObjectRef (or by code that pairs IncRef/DecRef
// itself). The object deletes itself through Delete() when the last reference
// goes, so derived classes must be created with new.
class RefCounted {
public:
    RefCounted() = default;
    // A copy is a new object: it does not inherit the references of its source.
    RefCounted(const RefCounted&) : mRefCount(0) {}
    RefCounted& operator=(const RefCounted&) { return *this; }

    // Destroying an object that still has references would leave them dangling.
    virtual ~RefCounted() { KV_CHECK(RefCount() == 0); }

    // Deletes the object through its deleting destructor.
    virtual void Delete() { delete this; }

    // Adds one reference; returns the new count.
    int32_t IncRef() const { return mRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

    // Removes one reference; returns the new count. Does not delete.
    int32_t DecRef() const {
        // Release pairs with the acquire load of the thread that sees 0, so all
        // writes made through other references happen before the deletion:
        // every decrement is a read-modify-write, so the load reads the end
        // of each earlier release's sequence. (An acquire fence would do the
        // same, but ThreadSanitizer does not model fences.)
        const int32_t count = mRefCount.fetch_sub(1, std::memory_order_release) - 1;
        if (count == 0) {
            (void)mRefCount.load(std::memory_order_acquire);
        }
        return count;
    }

    int32_t RefCount() const { return mRefCount.load(std::memory_order_relaxed); }

private:
    mutable std::atomic<int32_t> mRefCount{0};
};

// Intrusive shared reference to a RefCounted object (T derives from
// RefCounted). Copies add a reference; the reference that brings the count to
// 0 deletes the object through Delete().
template<typename T>
class ObjectRef {
public:
    ObjectRef() = default;
    ObjectRef(std::nullptr_t) {}
    explicit ObjectRef(T* pObject) : mpObject(pObject) { Acquire(); }
    ObjectRef(const ObjectRef& other) : mpObject(other.mpObject) { Acquire(); }
    ObjectRef(ObjectRef&& other) noexcept : mpObject(other.mpObject) { other.mpObject = nullptr; }
    template<typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ObjectRef(const ObjectRef<U>& other) : mpObject(other.Get()) {
        Acquire();
    }

    ~ObjectRef() { Release(); }

    ObjectRef& operator=(const ObjectRef& other) {
        Reset(other.mpObject);
        return *this;
    }
    ObjectRef& operator=(ObjectRef&& other) noexcept {
        if (this != &other) {
            Release();
            mpObject = other.mpObject;
            other.mpObject = nullptr;
        }
        return *this;
    }

    // Refers to pObject instead (adding its reference before dropping the old
    // one, so resetting to the object already held is safe).
    void Reset(T* pObject = nullptr) {
        T* pOld = mpObject;
        mpObject = pObject;
        Acquire();
        if (pOld != nullptr && pOld->DecRef() == 0) {
            pOld->Delete();
        }
    }

    // Drops the reference; the object is deleted when it was the last one.
    void Release() {
        T* pOld = mpObject;
        mpObject = nullptr;
        if (pOld != nullptr && pOld->DecRef() == 0) {
            pOld->Delete();
        }
    }

    T* Get() const { return mpObject; }
    T* operator->() const {
        KV_CHECK(mpObject != nullptr);
        return mpObject;
    }
    T& operator*() const {
        KV_CHECK(mpObject != nullptr);
        return *mpObject;
    }
    explicit operator bool() const { return mpObject != nullptr; }

    friend bool operator==(const ObjectRef& a, const ObjectRef& b) { return a.mpObject == b.mpObject; }
    friend bool operator!=(const ObjectRef& a, const ObjectRef& b) { return a.mpObject != b.mpObject; }

private:
    void Acquire() {
        if (mpObject != nullptr) {
            mpObject->IncRef();
        }
    }

    T* mpObject = nullptr;
};

// Makes a new T and the first reference to it.
template<typename T, typename... Args>
ObjectRef<T> MakeObjectRef(Args&&... args) {
    return ObjectRef<T>(new T(std::forward<Args>(args)...));
}

} // namespace kova
