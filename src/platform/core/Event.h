#pragma once
// Multicast events: handlers run in subscription order. Handlers are added and removed by a
// key (any stable address, usually the subscriber) so that "remove, then add" leaves exactly
// one subscription, as components do when they re-subscribe.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace vela {

template <class... Args>
class Event {
public:
    using Handler = std::function<void(Args...)>;

    // Appends a subscription. The same key may be added more than once (like a delegate).
    void Add(const void* in_key, Handler in_handler) {
        m_entries.push_back({in_key, std::make_shared<Handler>(std::move(in_handler))});
    }
    // Removes the most recent subscription with this key; does nothing when there is none.
    void Remove(const void* in_key) {
        for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
            if (it->key == in_key) {
                m_entries.erase(std::next(it).base());
                return;
            }
        }
    }
    void RemoveAll(const void* in_key) {
        std::erase_if(m_entries, [&](const Entry& e) { return e.key == in_key; });
    }
    void Clear() { m_entries.clear(); }
    bool HasSubscribers() const { return !m_entries.empty(); }
    std::size_t Count() const { return m_entries.size(); }
    bool Contains(const void* in_key) const {
        return std::any_of(m_entries.begin(), m_entries.end(),
                           [&](const Entry& e) { return e.key == in_key; });
    }

    // Calls every handler subscribed when the call starts; handlers may subscribe or
    // unsubscribe while it runs (changes apply to the next call).
    void Invoke(Args... in_args) const {
        if (m_entries.empty()) return;
        if (m_entries.size() == 1) {
            auto h = m_entries.front().handler;  // keep alive if it unsubscribes itself
            (*h)(in_args...);
            return;
        }
        std::vector<std::shared_ptr<Handler>> snapshot;
        snapshot.reserve(m_entries.size());
        for (const auto& e : m_entries) snapshot.push_back(e.handler);
        for (const auto& h : snapshot) (*h)(in_args...);
    }
    void operator()(Args... in_args) const { Invoke(in_args...); }

private:
    struct Entry {
        const void* key;
        std::shared_ptr<Handler> handler;
    };
    std::vector<Entry> m_entries;
};

}  // namespace vela
