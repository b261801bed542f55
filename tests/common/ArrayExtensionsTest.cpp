/*
 * Runs the array and cast helpers on small literal data, with absent input as the recurring case:
 * an empty optional, a null pointer or a destroyed engine object has to give an ordinary result
 * instead of an error. Callbacks count or record their calls, so that early stopping and call
 * order are checked along with the results. Where a miss must reset an out parameter, that
 * parameter holds a non-default value beforehand, which shows that the call wrote to it. Counting
 * supplies a lazy sequence for the search test, and the small class hierarchies further down
 * supply the cast tests.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/ArrayExtensions.h"
#include "common/TypeExtensions.h"
#include "platform/core/Engine.h"
#include "platform/core/Object.h"
#include "platform/core/Ref.h"

namespace {

using kilnworks::common::extensions::ArrayExtensions;
using kilnworks::common::extensions::TypeExtensions;

using Ints = std::optional<std::vector<int>>;

TEST(ArrayExtensions, AbsentArraysCountAsEmpty) {
    const Ints absent;
    const std::vector<int>* null = nullptr;
    // Accepts any element, so a result of -1 or 0 can only come from there being no elements.
    const auto any = [](int) { return true; };
    EXPECT_EQ(ArrayExtensions::LengthOf(absent), 0);
    EXPECT_EQ(ArrayExtensions::LengthOf(null), 0);
    EXPECT_EQ(ArrayExtensions::IndexOf(absent, any), -1);
    EXPECT_EQ(ArrayExtensions::IndexOf(null, any), -1);
    EXPECT_EQ(ArrayExtensions::First(absent, any), 0);
    // Cloning keeps absence: the result is an absent array, not an empty one. The reverse case, an
    // empty array that stays present, is checked with the clone tests.
    EXPECT_FALSE(ArrayExtensions::Clone(absent).has_value());
    EXPECT_FALSE(ArrayExtensions::Clone(absent, [](int v) { return v; }).has_value());
    EXPECT_TRUE(ArrayExtensions::AsSafeEnumerable(absent).empty());
    EXPECT_TRUE(ArrayExtensions::AsSafeEnumerable(null).empty());
    EXPECT_TRUE(ArrayExtensions::Empty<int>().empty());

    // First on an absent array of records gives the absent record.
    const std::optional<std::vector<std::shared_ptr<std::string>>> records;
    EXPECT_EQ(ArrayExtensions::First(records, [](const auto&) { return true; }), nullptr);
}

TEST(ArrayExtensions, IndexOfStopsAtTheFirstHit) {
    const std::vector<int> values{4, 7, 9, 7};
    int calls = 0;
    // The first 7 sits at index 1, so two calls (for 4 and 7) prove that the scan never reached
    // the second 7 at index 3.
    const auto isSeven = [&](int v) {
        ++calls;
        return v == 7;
    };
    EXPECT_EQ(ArrayExtensions::IndexOf(values, isSeven), 1);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(ArrayExtensions::IndexOf(values, [](int v) { return v > 100; }), -1);
    // First returns the element itself, not its index: 4 fails the test and 7 is the first value
    // above 5.
    EXPECT_EQ(ArrayExtensions::First(values, [](int v) { return v > 5; }), 7);
    EXPECT_EQ(ArrayExtensions::LengthOf(values), 4);
    EXPECT_EQ(ArrayExtensions::LengthOf(Ints{values}), 4);
}

TEST(ArrayExtensions, CloneIsShallowAndClonerRunsInOrder) {
    const std::optional<std::vector<std::shared_ptr<int>>> src{{std::make_shared<int>(1), std::make_shared<int>(2)}};
    const auto copy = ArrayExtensions::Clone(src);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ((*copy)[0], (*src)[0]);  // the same element objects

    std::vector<int> order;
    // The cloner's return values become the new elements, so 1 and 2 turn into new objects holding
    // 10 and 20. Recording each source value shows the order of the calls.
    const auto deep = ArrayExtensions::Clone(src, [&](const std::shared_ptr<int>& p) {
        order.push_back(*p);
        return std::make_shared<int>(*p * 10);
    });
    ASSERT_TRUE(deep.has_value());
    EXPECT_NE((*deep)[0], (*src)[0]);
    EXPECT_EQ(*(*deep)[1], 20);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // Comparing optionals tells a present, empty array from an absent one.
    EXPECT_EQ(ArrayExtensions::Clone(Ints{std::vector<int>{}}), Ints{std::vector<int>{}});
}

TEST(ArrayExtensions, AddToArrayGrowsByOneAndReturnsTheNewIndex) {
    // Starts absent on purpose: the first add has to create the array, and 5 lands at index 0.
    Ints array;
    EXPECT_EQ(ArrayExtensions::AddToArray(array, 5), 0);
    ASSERT_TRUE(array.has_value());
    EXPECT_EQ(*array, std::vector<int>{5});
    const std::vector<int> before = *array;
    EXPECT_EQ(ArrayExtensions::AddToArray(array, 6), 1);
    EXPECT_EQ(*array, (std::vector<int>{5, 6}));
    EXPECT_EQ(before, std::vector<int>{5});  // an earlier copy is untouched
}

// The even numbers 0, 2, ... 1998, made one at a time; counts how many were made.
struct Counting {
    // Lives in the sequence and is reached through owner, so reads are counted even when iterators
    // are copied.
    int produced = 0;
    struct Iterator {
        Counting* owner;
        int value;
        // The count goes up on each read, not on each step, so reading one element twice would
        // count twice.
        int operator*() const {
            ++owner->produced;
            return value;
        }
        Iterator& operator++() {
            value += 2;
            return *this;
        }
        // Together with * and ++ this is what a range-based for loop needs. Only the values are
        // compared, as the iterators of one sequence share their owner.
        bool operator!=(const Iterator& other) const { return value != other.value; }
    };
    Iterator begin() { return {this, 0}; }
    // Stepping by 2 from 0 meets 2000 exactly, which the != test relies on to end the loop. With
    // an odd end value the loop would run past it.
    Iterator end() { return {this, 2000}; }
};

TEST(ArrayExtensions, FindFirstOverAnySequence) {
    int found = -1;
    EXPECT_TRUE(ArrayExtensions::FindFirst(std::vector<int>{1, 8, 9}, [](int v) { return v > 5; }, found));
    EXPECT_EQ(found, 8);
    // found still holds 8 from the call before, so the 0 below must have been written by this
    // miss.
    EXPECT_FALSE(ArrayExtensions::FindFirst(ArrayExtensions::Empty<int>(), [](int) { return true; }, found));
    EXPECT_EQ(found, 0);  // the default value on a miss

    // A lazy sequence is read only up to the hit.
    Counting lazy;
    EXPECT_TRUE(ArrayExtensions::FindFirst(lazy, [](int v) { return v == 6; }, found));
    EXPECT_EQ(found, 6);
    EXPECT_EQ(lazy.produced, 4);  // 0, 2, 4, 6

    // A failing predicate propagates its error.
    EXPECT_THROW(ArrayExtensions::FindFirst(std::vector<int>{1}, [](int) -> bool { throw std::runtime_error("x"); },
                                            found),
                 std::runtime_error);

    // Starts non-null, so a null afterwards shows that a miss resets pointer results too.
    std::shared_ptr<std::string> record = std::make_shared<std::string>("old");
    const std::vector<std::shared_ptr<std::string>> none;
    EXPECT_FALSE(ArrayExtensions::FindFirst(none, [](const auto&) { return true; }, record));
    EXPECT_EQ(record, nullptr);
}

// The virtual destructor makes the type polymorphic, without which a downcast could not be decided
// from the object at run time.
struct Base {
    virtual ~Base() = default;
};
struct Derived : Base {};
// A sibling of Derived: a Base pointer to a Derived object must not cast to it.
struct Other : Base {};

TEST(TypeExtensions, TryCastTestsTheDynamicType) {
    Derived d;
    Base* asBase = &d;
    Derived* outDerived = nullptr;
    EXPECT_TRUE(TypeExtensions::TryCast(asBase, outDerived));
    EXPECT_EQ(outDerived, &d);
    // Only supplies a non-null start value. It is never dereferenced, and the failed cast has to
    // replace it with null.
    Other* outOther = reinterpret_cast<Other*>(asBase);
    EXPECT_FALSE(TypeExtensions::TryCast(asBase, outOther));
    EXPECT_EQ(outOther, nullptr);
    Base* outBase = nullptr;
    EXPECT_TRUE(TypeExtensions::TryCast(&d, outBase));  // a derived value is a Base
    // Null input is a miss even though a null Base pointer could be converted to any type below
    // it.
    EXPECT_FALSE(TypeExtensions::TryCast(static_cast<Base*>(nullptr), outDerived));

    std::shared_ptr<Base> shared = std::make_shared<Derived>();
    std::shared_ptr<Derived> sharedOut;
    EXPECT_TRUE(TypeExtensions::TryCast(shared, sharedOut));
    EXPECT_EQ(sharedOut.get(), shared.get());
    std::shared_ptr<Other> otherOut = std::make_shared<Other>();
    EXPECT_FALSE(TypeExtensions::TryCast(shared, otherOut));
    EXPECT_EQ(otherOut, nullptr);
}

// Passes the base constructor its text, so that both this type and SpecialThing can be built
// without arguments.
struct EngineThing : vela::Object {
    EngineThing() : vela::Object("thing") {}
};
struct SpecialThing : EngineThing {};

TEST(TypeExtensions, TryCastOfADestroyedEngineObjectFails) {
    SpecialThing special;
    // The reference is typed as the base, so the cast to SpecialThing has to look at the object
    // behind it.
    const vela::Ref<EngineThing> ref(static_cast<EngineThing*>(&special));
    vela::Ref<SpecialThing> out;
    EXPECT_TRUE(TypeExtensions::TryCast(ref, out));
    EXPECT_EQ(out.Get(), &special);
    // An EngineThing that is no SpecialThing. out still refers to special from the cast above, so
    // finding it empty shows the reset.
    EngineThing plain;
    EXPECT_FALSE(TypeExtensions::TryCast(vela::Ref<EngineThing>(&plain), out));
    EXPECT_FALSE(out);
    // The same ref passed the cast above and special is still in scope, so the mark alone makes
    // the next cast fail.
    vela::Engine::MarkDestroyed(special);
    EXPECT_FALSE(TypeExtensions::TryCast(ref, out));  // a destroyed object counts as absent
    EXPECT_FALSE(out);
}

}  // namespace
