#pragma once

// Work started ahead of its turn, held by code that does not know its type.
// Only the code that started it takes it back, as the type it put in. If it
// is dropped without being taken, it is destroyed as that type, so a child
// process it holds is killed and reaped just as its own owner would do.

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

class Pending {
public:
    Pending() = default;
    Pending(Pending&& other) noexcept : ops_(std::exchange(other.ops_, nullptr)) {
        if (ops_) ops_->move(other.storage_, storage_);
    }
    Pending& operator=(Pending&&) = delete;
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending() {
        if (ops_) ops_->destroy(storage_);
    }

    template <class T> static Pending of(T value) {
        static_assert(sizeof(T) <= sizeof(storage_) && alignof(T) <= alignof(std::max_align_t),
                      "held without an allocation");
        static_assert(std::is_nothrow_move_constructible_v<T>);
        Pending pending;
        ::new (static_cast<void*>(pending.storage_)) T(std::move(value));
        pending.ops_ = &ops_of<T>;
        return pending;
    }

    // What was put in, if it was put in as T; null if nothing or something
    // else was.
    template <class T> T* get() {
        if (ops_ != &ops_of<T>) return nullptr;
        return std::launder(reinterpret_cast<T*>(storage_));
    }

private:
    struct Ops {
        void (*move)(void* from, void* to) noexcept;
        void (*destroy)(void* value) noexcept;
    };
    // Leaves `from` destroyed: the moved-from side holds nothing after.
    template <class T> static void moveValue(void* from, void* to) noexcept {
        T& value = *std::launder(static_cast<T*>(from));
        ::new (to) T(std::move(value));
        value.~T();
    }
    template <class T> static void destroyValue(void* value) noexcept { std::launder(static_cast<T*>(value))->~T(); }
    template <class T> static constexpr Ops ops_of{&moveValue<T>, &destroyValue<T>};

    alignas(std::max_align_t) std::byte storage_[96];
    const Ops* ops_ = nullptr;
};
