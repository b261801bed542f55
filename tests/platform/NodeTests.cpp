/*
 * Checks the transform and hierarchy side of Node: how local position, rotation and scale combine
 * into world values, how reparenting and sibling order behave, and how nodes and components are
 * looked up. The tests build small trees in the active scene, change one value, then read it back
 * through the world and local getters. Refused operations are checked twice, by their return value
 * or unchanged state and by the error that lands in m_log. Layer names are shared by the whole
 * process, so the test that edits them resets them around its work.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "EngineTestSupport.h"
#include "platform/core/Layers.h"
#include "platform/render/Light.h"

namespace vela {
namespace {

using testing::EngineTest;
using testing::Recorder;

// Compares component by component, so a failure names the axis that is off. Angle checks pass a
// looser 1e-3, because degrees recovered from a quaternion carry more rounding error than
// positions do.
void ExpectNear(const Vector3& a, const Vector3& b, float in_tolerance = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, in_tolerance);
    EXPECT_NEAR(a.y, b.y, in_tolerance);
    EXPECT_NEAR(a.z, b.z, in_tolerance);
}

::testing::AssertionResult SameRotation(const Quaternion& a, const Quaternion& b) {
    // A quaternion and its negation describe the same rotation, so the sign of the dot product is
    // dropped. Normalising first lets callers pass values of any nonzero length. The limit of 1 -
    // 1e-5 accepts a difference of about half a degree, since the dot product is the cosine of
    // half the angle between the two.
    float d = std::fabs(Dot(Normalize(a), Normalize(b)));
    if (d > 1 - 1e-5f) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "|dot| = " << d;
}

class NodeTest : public EngineTest {};

TEST_F(NodeTest, WorldValuesComposeWithTheParentChain) {
    auto parent = Node::Create("parent");
    parent->SetLocalPosition({10, 0, 0});
    parent->SetLocalEulerAngles({0, 90, 0});
    parent->SetLocalScale({2, 2, 2});
    auto child = Node::Create("child");
    child->SetParent(parent, false);
    child->SetLocalPosition({0, 0, 1});
    child->SetLocalEulerAngles({0, 90, 0});

    // The child's local forward offset turned to the parent's right and doubled.
    ExpectNear(child->Position(), {12, 0, 0});
    // The two quarter turns about Y add up, 90 + 90 = 180, which is why the child's forward axis
    // points to -Z below.
    ExpectNear(child->EulerAngles(), {0, 180, 0}, 1e-3f);
    ExpectNear(child->LossyScale(), {2, 2, 2});
    ExpectNear(child->Forward(), {0, 0, -1});
    // In the parent's space the point is (0,0,1) plus the child's turned offset (1,0,0), so
    // (1,0,1). Scaling by 2 gives (2,0,2), the parent's turn gives (2,0,-2), and adding the
    // parent's position gives (12,0,-2).
    ExpectNear(child->TransformPoint({0, 0, 1}), {12, 0, -2});
    ExpectNear(child->InverseTransformPoint(child->TransformPoint({1, 2, 3})), {1, 2, 3});

    // Setting world values writes the matching local ones.
    child->SetPosition({10, 4, 0});
    // World to local undoes the parent in reverse order: (10,4,0) - (10,0,0) = (0,4,0), the turn
    // about Y leaves it alone, and dividing by the scale of 2 gives (0,2,0).
    ExpectNear(child->LocalPosition(), {0, 2, 0});
    child->SetEulerAngles({0, 45, 0});
    // 45 - 90 = -45, reported as 315 because the angle getters answer in the range from 0 up to
    // but not including 360.
    ExpectNear(child->LocalEulerAngles(), {0, 315, 0}, 1e-3f);
    EXPECT_TRUE(SameRotation(child->Rotation(), Quaternion::Euler(0, 45, 0)));
}

// Runs the same round trip for several parents: uneven scale, mirroring and angles outside one
// turn. Rotations are compared as quaternions and not as Euler triples, since several triples can
// describe one rotation.
TEST_F(NodeTest, WorldRoundTripsUnderRotatedScaledParents) {
    struct Case {
        Vector3 parentEuler, parentScale, childEuler;
    };
    const Case cases[] = {
        {{0, 90, 0}, {1, 1, 1}, {0, 90, 0}},
        {{90, 0, 0}, {2, 2, 2}, {0, 45, 0}},  // the child ends up at a pole of the world angles
        {{-30, 200, 15}, {1, 3, 0.5f}, {350, -10, 720}},
        {{0, 0, 0}, {-1, 1, 1}, {10, 20, 30}},  // mirrored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.parentEuler.x << "," << c.parentEuler.y << "," << c.parentEuler.z);
        // Drops the nodes of the previous case, so that each round starts from an empty scene.
        Scene::Active().Clear();
        auto parent = Node::Create("p");
        parent->SetLocalPosition({1, -2, 3});
        parent->SetLocalEulerAngles(c.parentEuler);
        parent->SetLocalScale(c.parentScale);
        auto child = Node::Create("c");
        child->SetParent(parent, false);
        child->SetLocalEulerAngles(c.childEuler);

        // The parent's rotation stands on the left, so the child's is applied first. Scale takes
        // no part in the expected value, so even the mirrored parent must not disturb the world
        // rotation.
        Quaternion expected = Quaternion::Euler(c.parentEuler) * Quaternion::Euler(c.childEuler);
        EXPECT_TRUE(SameRotation(child->Rotation(), expected));
        Vector3 e = child->EulerAngles();
        for (float a : {e.x, e.y, e.z}) {
            EXPECT_GE(a, 0.0f);
            EXPECT_LT(a, 360.0f);
        }
        // Feeding the reported angles back in must give the same rotation, whichever triple the
        // getter picked.
        EXPECT_TRUE(SameRotation(Quaternion::Euler(e), expected));

        child->SetPosition({4, 5, 6});
        ExpectNear(child->Position(), {4, 5, 6}, 1e-3f);
        child->SetEulerAngles({20, 30, 40});
        EXPECT_TRUE(SameRotation(child->Rotation(), Quaternion::Euler(20, 30, 40)));
        ExpectNear(child->InverseTransformPoint(child->TransformPoint({1, 2, 3})), {1, 2, 3}, 1e-3f);
    }
}

// Setters accept quaternions of any length and store unit ones: {0,2,0,0} becomes {0,1,0,0}. A
// zero quaternion has no direction to normalise, so identity takes its place and no division by
// zero can spread NaN through the children.
TEST_F(NodeTest, LocalRotationIsStoredNormalisedAndZeroIsIdentity) {
    auto n = Node::Create();
    n->SetLocalRotation({0, 0, 0, 0});
    EXPECT_EQ(n->LocalRotation(), Quaternion::Identity());
    n->SetLocalRotation({0, 2, 0, 0});
    EXPECT_EQ(n->LocalRotation(), (Quaternion{0, 1, 0, 0}));
    n->SetRotation({0, 0, 0, 0});
    EXPECT_EQ(n->Rotation(), Quaternion::Identity());
    // Angles are wrapped by whole turns: -30 + 360 = 330, 400 - 360 = 40 and -1 + 360 = 359.
    n->SetLocalEulerAngles({-30, 400, -1});
    ExpectNear(n->LocalEulerAngles(), {330, 40, 359}, 1e-3f);
}

// The second argument of SetParent decides what survives. With true the local values are
// recomputed: world (1,2,3) under this parent becomes local (1,4,3), as (-4,2,3) turned back by 90
// degrees about Z is (2,4,3) and x is then halved. With false the local values stay and the world
// pose changes.
TEST_F(NodeTest, SetParentKeepsWorldOrLocalValues) {
    auto parent = Node::Create("parent");
    parent->SetLocalPosition({5, 0, 0});
    parent->SetLocalEulerAngles({0, 0, 90});
    parent->SetLocalScale({2, 1, 1});
    auto keepWorld = Node::Create("w");
    auto keepLocal = Node::Create("l");
    for (auto& n : {keepWorld, keepLocal}) {
        n->SetLocalPosition({1, 2, 3});
        n->SetLocalEulerAngles({10, 20, 30});
        n->SetLocalScale({4, 4, 4});
    }
    ASSERT_TRUE(keepWorld->SetParent(parent, true));
    ASSERT_TRUE(keepLocal->SetParent(parent, false));

    ExpectNear(keepWorld->Position(), {1, 2, 3});
    EXPECT_TRUE(SameRotation(keepWorld->Rotation(), Quaternion::Euler(10, 20, 30)));
    ExpectNear(keepWorld->LossyScale(), {4, 4, 4});
    ExpectNear(keepLocal->LocalPosition(), {1, 2, 3});
    EXPECT_TRUE(SameRotation(keepLocal->LocalRotation(), Quaternion::Euler(10, 20, 30)));
    ExpectNear(keepLocal->LocalScale(), {4, 4, 4});

    // And back to the top keeping the world pose.
    Vector3 before = keepLocal->Position();
    // The world position here is (3,2,3): local (1,2,3) scales to (2,2,3), turns to (-2,2,3) and
    // moves by 5 along x. Without a parent, local and world are the same, so this becomes the
    // local position.
    ASSERT_TRUE(keepLocal->SetParent(nullptr, true));
    EXPECT_FALSE(keepLocal->Parent());
    ExpectNear(keepLocal->LocalPosition(), before);
    // A node that returns to the top level is appended after the existing roots.
    EXPECT_EQ(Scene::Active().RootNodes().back(), keepLocal);
}

TEST_F(NodeTest, ParentThatWouldMakeACycleIsRefused) {
    auto a = Node::Create("a");
    auto b = Node::Create("b");
    auto c = Node::Create("c");
    b->SetParent(a);
    c->SetParent(b);
    c->SetLocalPosition({1, 1, 1});

    // Covers the node itself, its child and its grandchild, so the check has to climb the whole
    // ancestor chain of the new parent. The log is cleared in each round to prove exactly one
    // error per refusal.
    for (auto& newParent : {a, b, c}) {
        m_log.Clear();
        EXPECT_FALSE(a->SetParent(newParent)) << newParent->Name();
        EXPECT_EQ(m_log.Count(LogType::Error), 1);
    }
    // Nothing moved.
    EXPECT_FALSE(a->Parent());
    EXPECT_EQ(b->Parent(), a);
    EXPECT_EQ(c->Parent(), b);
    EXPECT_EQ(a->ChildCount(), 1);
    ExpectNear(c->LocalPosition(), {1, 1, 1});
}

// A zero scale on Y cannot be inverted, so no local value could reproduce the world pose.
// SetParent still succeeds, but falls back to keeping the local values. The world position becomes
// (4,0,3), flattened on Y yet finite, and that is what n takes along when it leaves the parent.
TEST_F(NodeTest, KeepingWorldUnderAZeroScaleKeepsLocalValues) {
    auto flat = Node::Create("flat");
    flat->SetLocalPosition({3, 0, 0});
    flat->SetLocalScale({1, 0, 1});
    auto n = Node::Create("n");
    n->SetLocalPosition({1, 2, 3});
    n->SetLocalScale({2, 2, 2});
    ASSERT_TRUE(n->SetParent(flat, true));
    ExpectNear(n->LocalPosition(), {1, 2, 3});
    ExpectNear(n->LocalScale(), {2, 2, 2});
    for (float v : {n->Position().x, n->Position().y, n->Position().z}) EXPECT_TRUE(std::isfinite(v));
    // Leaving it is possible again: the world pose is kept.
    Vector3 world = n->Position();
    ASSERT_TRUE(n->SetParent(nullptr, true));
    ExpectNear(n->LocalPosition(), world);
}

TEST_F(NodeTest, HierarchyQueriesAndWalkOrder) {
    auto root = Node::Create("root");
    auto a = Node::Create("a");
    auto b = Node::Create("b");
    auto a1 = Node::Create("a1");
    a->SetParent(root);
    b->SetParent(root);
    a1->SetParent(a);
    b->SetActive(false);

    EXPECT_EQ(root->ChildCount(), 2);
    EXPECT_EQ(root->GetChild(1), b);
    EXPECT_EQ(b->GetSiblingIndex(), 1);
    // An index past the end yields an empty reference and a logged error, so callers can test the
    // result.
    EXPECT_FALSE(root->GetChild(2));
    EXPECT_TRUE(m_log.Contains(LogType::Error, "out of range"));
    EXPECT_EQ(root->Find("a"), a);
    EXPECT_EQ(root->Find("a/a1"), a1);
    EXPECT_EQ(root->Find("b"), b);  // inactive children are found by name too
    EXPECT_FALSE(root->Find("a1"));  // direct children only

    std::vector<std::string> order;
    // Walk visits a node before its children and finishes one child's subtree before the next
    // sibling. Inactive nodes are visited too: b appears although it was switched off.
    root->Walk([&](Node& n) { order.push_back(n.Name()); });
    EXPECT_EQ(order, (std::vector<std::string>{"root", "a", "a1", "b"}));

    // Moving b to the front shifts a back by one, and the walk follows the new sibling order at
    // once.
    b->SetSiblingIndex(0);
    order.clear();
    root->Walk([&](Node& n) { order.push_back(n.Name()); });
    EXPECT_EQ(order, (std::vector<std::string>{"root", "b", "a", "a1"}));

    EXPECT_EQ(Scene::Active().FindNode("a1"), a1);
    EXPECT_FALSE(Scene::Active().FindNode("b"));  // inactive
    EXPECT_EQ(Scene::Active().FindNode("root/a/a1"), a1);
}

// A node's own flag and its effective state are separate. Switching off the parent leaves the
// child's flag alone, so the child comes back by itself when the parent does.
TEST_F(NodeTest, ActiveInHierarchyFollowsAncestors) {
    auto a = Node::Create("a");
    auto b = Node::Create("b");
    b->SetParent(a);
    a->SetActive(false);
    EXPECT_TRUE(b->ActiveSelf());
    EXPECT_FALSE(b->ActiveInHierarchy());
    a->SetActive(true);
    EXPECT_TRUE(b->ActiveInHierarchy());
}

TEST_F(NodeTest, LayersAndLayerNames) {
    LayerMask::ResetToDefaults();
    auto n = Node::Create();
    EXPECT_EQ(n->Layer(), 0);
    n->SetLayer(31);
    EXPECT_EQ(n->Layer(), 31);
    // Layers run from 0 to 31, one for each bit of a 32-bit mask. A value outside is refused with
    // an error and the previous layer stays.
    n->SetLayer(32);
    EXPECT_EQ(n->Layer(), 31);
    EXPECT_TRUE(m_log.Contains(LogType::Error, "layer"));

    EXPECT_EQ(LayerMask::NameToLayer("Default"), 0);
    int reflection = LayerMask::NameToLayer("Reflection");
    ASSERT_GE(reflection, 0);
    EXPECT_EQ(LayerMask::LayerToName(reflection), "Reflection");
    EXPECT_EQ(LayerMask::NameToLayer("NoSuchLayer"), -1);
    EXPECT_EQ(LayerMask::NameToLayer(""), -1);
    EXPECT_EQ(LayerMask::LayerToName(40), "");

    LayerMask::SetLayerName(reflection, "");
    EXPECT_EQ(LayerMask::NameToLayer("Reflection"), -1);
    LayerMask::SetLayerName(20, "Reflection");
    EXPECT_EQ(LayerMask::NameToLayer("Reflection"), 20);
    // Each known name sets the bit of its layer number, here bits 0 and 20, and an unknown name
    // adds nothing.
    EXPECT_EQ(LayerMask::GetMask({"Default", "Reflection", "missing"}), (1 << 0) | (1 << 20));
    LayerMask::ResetToDefaults();
    EXPECT_EQ(LayerMask::NameToLayer("Reflection"), reflection);
}

TEST_F(NodeTest, InstanceIdsAreUnique) {
    std::set<int> ids;
    auto n = Node::Create();
    ids.insert(n->GetInstanceID());
    for (int i = 0; i < 10; ++i) ids.insert(n->AddComponent<Recorder>()->GetInstanceID());
    ids.insert(Node::Instantiate(*n)->GetInstanceID());
    // One node, ten components and one copied node make twelve. The set drops duplicates, so any
    // repeated id would lower the count. Nodes and components therefore draw on ids that do not
    // overlap, and 0 is not handed out.
    EXPECT_EQ(ids.size(), 12u);
    EXPECT_EQ(ids.count(0), 0u);
}

// A component type without behaviour, used to show that lookups go by type: it is first absent,
// then sits only on the inactive node.
class Other : public ComponentT<Other> {};

TEST_F(NodeTest, ComponentLookupsOnNodesBelowThemAndSceneWide) {
    auto root = Node::Create("root");
    auto hidden = Node::Create("hidden");
    auto deep = Node::Create("deep");
    hidden->SetParent(root);
    deep->SetParent(hidden);
    hidden->SetActive(false);
    auto onDeep = deep->AddComponent<Light>();
    auto onRoot = root->AddComponent<Recorder>();
    auto second = root->AddComponent<Recorder>();

    EXPECT_EQ(root->GetComponent<Recorder>(), onRoot);
    EXPECT_EQ(root->GetComponents<Recorder>().size(), 2u);
    // Asking for the base class matches every component, and the first one added wins.
    EXPECT_EQ(root->GetComponent<Component>(), onRoot);
    EXPECT_FALSE(root->GetComponent<Other>());
    EXPECT_EQ(onRoot->GetComponent<Recorder>(), onRoot);

    // Below a node: inactive nodes only on request.
    EXPECT_FALSE(root->GetComponentInChildren<Light>());
    EXPECT_EQ(root->GetComponentInChildren<Light>(true), onDeep);
    // Two recorders on the root plus the light on deep. Without the flag only the root's two
    // count, because hidden is inactive and takes deep with it.
    EXPECT_EQ(root->GetComponentsInChildren<Component>(true).size(), 3u);
    // Self first, then depth-first.
    EXPECT_EQ(root->GetComponentInChildren<Component>(true), onRoot);
    EXPECT_EQ(root->GetComponentsInChildren<Component>().size(), 2u);
    auto onHidden = hidden->AddComponent<Other>();
    // The upward search passes over the inactive node and carries on to the root, so an inactive
    // ancestor does not end it.
    EXPECT_EQ(deep->GetComponentInParent<Recorder>(), onRoot);
    EXPECT_FALSE(deep->GetComponentInParent<Other>());
    EXPECT_EQ(deep->GetComponentInParent<Other>(true), onHidden);

    // Scene-wide.
    EXPECT_FALSE(Scene::Active().FindObjectOfType<Light>());
    EXPECT_EQ(Scene::Active().FindObjectOfType<Light>(true), onDeep);
    EXPECT_EQ(Scene::Active().FindObjectsOfType<Recorder>().size(), 2u);
    hidden->SetActive(true);
    EXPECT_EQ(Scene::Active().FindObjectOfType<Light>(), onDeep);

    // A destroyed component is gone from every lookup.
    DestroyImmediate(second);
    EXPECT_EQ(root->GetComponents<Recorder>().size(), 1u);
}

}  // namespace
}  // namespace vela
