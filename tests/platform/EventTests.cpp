#include <gtest/gtest.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "platform/core/Event.h"

namespace vela {
namespace {

TEST(EventTest, HandlersRunInSubscriptionOrderWithTheArguments) {
    Event<int, const std::string&> e;
    std::vector<std::string> seen;
    int a = 0, b = 0;
    e.Add(&a, [&](int v, const std::string& s) { seen.push_back(fmt::format("a{}{}", v, s)); });
    e.Add(&b, [&](int v, const std::string& s) { seen.push_back(fmt::format("b{}{}", v, s)); });
    e.Invoke(1, "x");
    e(2, "y");
    EXPECT_EQ(seen, (std::vector<std::string>{"a1x", "b1x", "a2y", "b2y"}));
}

TEST(EventTest, RemoveThenAddSubscribesExactlyOnce) {
    Event<> e;
    int key = 0, calls = 0;
    // Re-subscribing as components do on every enable.
    for (int i = 0; i < 3; ++i) {
        e.Remove(&key);
        e.Add(&key, [&] { ++calls; });
    }
    e.Invoke();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(e.Count(), 1u);
    e.Remove(&key);
    e.Remove(&key);  // removing what is not there does nothing
    EXPECT_FALSE(e.HasSubscribers());
    // The same key twice is two subscriptions; Remove takes the most recent one.
    std::vector<int> order;
    e.Add(&key, [&] { order.push_back(1); });
    e.Add(&key, [&] { order.push_back(2); });
    e.Remove(&key);
    e.Invoke();
    EXPECT_EQ(order, (std::vector<int>{1}));
}

TEST(EventTest, ChangesDuringInvokeApplyToTheNextCall) {
    Event<> e;
    int first = 0, second = 0, late = 0;
    int k1 = 0, k2 = 0, k3 = 0;
    e.Add(&k1, [&] {
        ++first;
        e.Remove(&k1);  // removes itself while running
        e.Remove(&k2);  // and the next handler
        e.Add(&k3, [&] { ++late; });
    });
    e.Add(&k2, [&] { ++second; });
    e.Invoke();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);  // the call that was running still reaches it
    EXPECT_EQ(late, 0);
    e.Invoke();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(late, 1);

    // A single handler that clears the event while it runs.
    Event<> solo;
    int soloCalls = 0;
    solo.Add(&k1, [&] {
        ++soloCalls;
        solo.Clear();
    });
    solo.Invoke();
    solo.Invoke();
    EXPECT_EQ(soloCalls, 1);
}

}  // namespace
}  // namespace vela
