#pragma once
// A lazy sequence made by a coroutine (co_yield): nothing runs until the first element is
// asked for, and each step runs only up to the next element, so the document's enumerations
// read their lists when they reach them. Single pass, move-only.
#include <coroutine>
#include <exception>
#include <iterator>
#include <optional>
#include <utility>

namespace kilnworks::recipe {

template <class T>
class Generator {
public:
    struct promise_type {
        std::optional<T> current;
        std::exception_ptr error;

        Generator get_return_object() {
            return Generator(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        template <class U>
        std::suspend_always yield_value(U&& in_value) {
            current.emplace(std::forward<U>(in_value));
            return {};
        }
        void return_void() {}
        void unhandled_exception() { error = std::current_exception(); }
    };

    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using difference_type = std::ptrdiff_t;
        using value_type = T;

        iterator() = default;
        explicit iterator(std::coroutine_handle<promise_type> in_handle) : m_handle(in_handle) {}
        const T& operator*() const { return *m_handle.promise().current; }
        const T* operator->() const { return &*m_handle.promise().current; }
        iterator& operator++() {
            Resume(m_handle);
            return *this;
        }
        void operator++(int) { ++*this; }
        bool operator==(std::default_sentinel_t) const { return !m_handle || m_handle.done(); }

    private:
        std::coroutine_handle<promise_type> m_handle;
    };

    Generator(Generator&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
    Generator& operator=(Generator&& other) noexcept {
        if (this != &other) {
            if (m_handle) m_handle.destroy();
            m_handle = std::exchange(other.m_handle, {});
        }
        return *this;
    }
    Generator(const Generator&) = delete;
    Generator& operator=(const Generator&) = delete;
    ~Generator() {
        if (m_handle) m_handle.destroy();
    }

    // Starts the sequence (call once).
    iterator begin() {
        Resume(m_handle);
        return iterator(m_handle);
    }
    std::default_sentinel_t end() const { return {}; }

private:
    explicit Generator(std::coroutine_handle<promise_type> in_handle) : m_handle(in_handle) {}

    static void Resume(std::coroutine_handle<promise_type> in_handle) {
        if (!in_handle || in_handle.done()) return;
        in_handle.promise().current.reset();
        in_handle.resume();
        if (in_handle.promise().error) std::rethrow_exception(in_handle.promise().error);
    }

    std::coroutine_handle<promise_type> m_handle;
};

// Thrown when a list changes while a lazy enumeration of it is under way.
class CollectionModifiedError : public std::exception {
public:
    const char* what() const noexcept override {
        return "Collection was modified; enumeration operation may not execute.";
    }
};

}  // namespace kilnworks::recipe
